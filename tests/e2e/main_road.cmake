# The tester's main road through the real program and the simulated phone, driven through the
# interface over the web view's DevTools port (offscreen). Keeps a screenshot of the monitor page
# in <build>/test-artifacts/main-road-monitor.png.
tavrin_add_node_e2e(e2e_main_road main_road.mjs 600)
