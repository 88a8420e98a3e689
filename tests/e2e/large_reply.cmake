# Large replies in parts: a recovered run whose history reply spans several parts reads in the page
# as one read whole does, and shows on the data tab (offscreen, no phone).
tavrin_add_node_e2e(e2e_large_reply large_reply.mjs 300)
