# The charts page in the real window: range dragging, "保存当前跑次" writing a record, a screenshot in
# <build>/test-artifacts/charts-window.png, and the 100,000-sample figures in the window's own engine.
tavrin_add_node_e2e(e2e_charts_window charts_window.mjs 600 COST 22)
