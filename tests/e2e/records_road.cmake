# The records road: data page, both exports through the real save path, diagnostics, and the records
# page's rename, note, delete, undo and restore across a restart (offscreen, simulated phone).
tavrin_add_node_e2e(e2e_records_road records_road.mjs 600 COST 18)
