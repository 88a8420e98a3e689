# The render-resolution tool in the real window against the simulated phone, driven through the
# interface; keeps a screenshot of the result panel in <build>/test-artifacts.
tavrin_add_node_e2e(e2e_render_resolution render_resolution.mjs 300)
