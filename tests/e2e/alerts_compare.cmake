# Alerts and run comparison in the real program against the simulated phone. Keeps screenshots of
# the alerts page with a fired alert and of the summary page with a comparison in
# <build>/test-artifacts/.
tavrin_add_node_e2e(e2e_alerts_compare alerts_compare.mjs 600 COST 22)
