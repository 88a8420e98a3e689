# The phone overlay driven through the interface against the simulated phone (offscreen); keeps
# screenshots of the side panel during the linked run in <build>/test-artifacts/overlay-*.png.
tavrin_add_node_e2e(e2e_overlay_road overlay_road.mjs 600 COST 22)
