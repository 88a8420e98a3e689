// Shows whether the window's bridge answers, so that a shell built without the front end still
// proves its command path.
const line = document.getElementById("bridge");
const bridge = window.__TAVRIN_BRIDGE__;
if (!bridge) {
  line.textContent = "未在程序窗口中运行。";
} else {
  bridge.invoke("is_monitoring", {}).then(
    (value) => { line.textContent = "程序核心已连接（采集中：" + value + "）"; },
    (error) => { line.textContent = "程序核心未应答：" + error; });
}
