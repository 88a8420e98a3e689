#!/usr/bin/python3
"""The window's frame in the program's own engine, driven by input events through the DevTools
protocol: the appearance menu closes on every choice, and all free space of the top bar belongs to
the window (drag, double click) while only the right group's buttons take the pointer.

    window_frame.py <path to the tavrin executable> [<folder for screenshots>]
"""
import base64
import json
import os
import shutil
import sys
import tempfile
import time
import traceback

from smoke_cdp import Cdp, Fail, Program, check, wait_until

# The engine slowed down as on a busy tester's machine: at full speed the theme's colour transition
# ends before the theme switch removes it, and the stuck menu did not show.
CPU_SLOWDOWN_RATE = 8
MENU_CLOSE_DEADLINE_SECS = 3.0
# Points probed along the bar, in CSS pixels.
SWEEP_STEP_PX = 4


def click(cdp, x, y, count=1):
    cdp.call("Input.dispatchMouseEvent", type="mouseMoved", x=x, y=y)
    for n in range(1, count + 1):
        cdp.call("Input.dispatchMouseEvent", type="mousePressed", x=x, y=y, button="left", buttons=1, clickCount=n)
        cdp.call("Input.dispatchMouseEvent", type="mouseReleased", x=x, y=y, button="left", buttons=0, clickCount=n)


def centre(cdp, selector, text=""):
    ok, at = cdp.evaluate(
        "(() => { const el = Array.from(document.querySelectorAll(%s)).find((e) => e.textContent.includes(%s)"
        " && e.getClientRects().length > 0); if (!el) return null; const r = el.getBoundingClientRect();"
        " return [r.left + r.width / 2, r.top + r.height / 2]; })()" % (json.dumps(selector), json.dumps(text)))
    if not ok or at is None:
        raise Fail(f"nothing to press: {selector} {text}")
    return at


def screenshot(cdp, folder, name):
    if not folder:
        return
    os.makedirs(folder, exist_ok=True)
    shot = cdp.call("Page.captureScreenshot", format="png")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(base64.b64decode(shot["data"]))


def menu_closed(cdp, shots, what):
    end = time.time() + MENU_CLOSE_DEADLINE_SECS
    while time.time() < end:
        ok, still = cdp.evaluate("!!document.querySelector('.appearance-popover')")
        if ok and not still:
            return
        time.sleep(0.1)
    screenshot(cdp, shots, "window-frame-stuck-menu.png")
    raise Fail(f"{what} left the appearance menu open")


def press_key(cdp, key, code, key_code):
    for kind in ("rawKeyDown", "keyUp"):
        cdp.call("Input.dispatchKeyEvent", type=kind, key=key, code=code, windowsVirtualKeyCode=key_code,
                 nativeVirtualKeyCode=key_code)


PREFERENCES = {"深色": "dark", "浅色": "light", "跟随系统": "system"}


def appearance_menu_closes(cdp, shots):
    cdp.call("Emulation.setCPUThrottlingRate", rate=CPU_SLOWDOWN_RATE)
    try:
        # The second "深色" chooses the option already in force: the menu closes all the same.
        for attempt, label in enumerate(["深色", "深色", "浅色", "跟随系统", "深色"]):
            click(cdp, *centre(cdp, ".appearance-button"))
            wait_until(cdp, "!!document.querySelector('.appearance-popover .appearance-item')")
            click(cdp, *centre(cdp, ".appearance-item", label))
            menu_closed(cdp, shots, f"choice {attempt + 1} ({label})")
            ok, preference = cdp.evaluate("document.documentElement.dataset.themePreference")
            check(ok and preference == PREFERENCES[label], f"choosing {label} applies it and closes the menu")
        # By keyboard: Enter opens, Tab enters the list at the option in force, a move and Enter choose.
        cdp.evaluate("document.querySelector('.appearance-button').focus()")
        press_key(cdp, "Enter", "Enter", 13)
        wait_until(cdp, "!!document.querySelector('.appearance-popover .appearance-item')")
        press_key(cdp, "Tab", "Tab", 9)
        press_key(cdp, "ArrowUp", "ArrowUp", 38)
        press_key(cdp, "Enter", "Enter", 13)
        menu_closed(cdp, shots, "a choice by keyboard")
        ok, preference = cdp.evaluate("document.documentElement.dataset.themePreference")
        check(ok and preference == "light", f"the keyboard choice (浅色) applies and closes the menu: {preference}")
    finally:
        cdp.call("Emulation.setCPUThrottlingRate", rate=1)
    # Nothing of the menu is left over the page: the tabs it used to cover take a click.
    click(cdp, *centre(cdp, ".tv-tab", "异常监控"))
    wait_until(cdp, "document.querySelector('.tv-tab[data-selected]')?.textContent.includes('异常监控')")
    check(True, "the tab under the menu's place takes a click")
    click(cdp, *centre(cdp, ".tv-tab", "实时监控"))
    screenshot(cdp, shots, "window-frame-after-menu.png")


# Every probed point of the bar: what takes a press there ('drag', 'button' or what else).
SWEEP = """(() => {
  const bar = document.querySelector('.topbar').getBoundingClientRect();
  const out = [];
  for (const y of [bar.top + 2, bar.top + bar.height / 2, bar.bottom - 2]) {
    for (let x = 1; x < bar.right; x += %d) {
      const el = document.elementFromPoint(x, y);
      let kind = el && el.classList.contains('drag-region') ? 'drag'
        : el && el.closest('.topbar-right button, .mac-buttons button') ? 'button'
        : (el ? el.className || el.tagName : 'nothing');
      out.push([Math.round(x), Math.round(y), String(kind)]);
    }
  }
  return { out };
})()""" % SWEEP_STEP_PX


def sweep_finds_only_drag_and_buttons(cdp, size):
    ok, sweep = cdp.evaluate(SWEEP)
    if not ok:
        raise Fail(f"sweep failed: {sweep}")
    wrong = [p for p in sweep["out"] if p[2] not in ("drag", "button")]
    check(not wrong, f"{size}: every point of the top bar but its buttons is the drag region"
                     f" ({len(sweep['out'])} points; {len(wrong)} others, first {wrong[:3]})")


def top_bar_free_space_drags(cdp, shots):
    sweep_finds_only_drag_and_buttons(cdp, "window as opened")
    # A real double click on the free space just left of the right group maximises, another restores.
    free_spot = ("(() => { const r = document.querySelector('.topbar-right button').getBoundingClientRect();"
                 " return [r.left - 40, r.top + r.height / 2]; })()")
    ok, before = cdp.evaluate("window.__TAVRIN_BRIDGE__.window.isMaximized()")
    for expected in (not before, before):
        ok, spot = cdp.evaluate(free_spot)
        click(cdp, *spot, count=2)
        wait_until(cdp, "window.__TAVRIN_BRIDGE__.window.isMaximized().then((m) => m === %s)" % json.dumps(expected))
        check(True, f"a double click at {spot} on the bar's free space {'maximises' if expected else 'restores'}")
        if expected:
            screenshot(cdp, shots, "window-frame-maximised.png")
            sweep_finds_only_drag_and_buttons(cdp, "maximised")
    # The width of the first report; last, since the engine's size override and a window resize
    # do not mix in this engine.
    cdp.call("Emulation.setDeviceMetricsOverride", width=1400, height=900, deviceScaleFactor=1, mobile=False)
    sweep_finds_only_drag_and_buttons(cdp, "1400 px")


def main():
    exe = os.path.abspath(sys.argv[1])
    shots = sys.argv[2] if len(sys.argv) > 2 else None
    home = tempfile.mkdtemp(prefix="tavrin-e2e-frame-")
    prog = None
    try:
        prog = Program(exe, home, os.path.join(home, "unused.csv"))
        cdp = Cdp(prog.page_ws_url())
        wait_until(cdp, "!!document.querySelector('.appearance-button') && document.readyState === 'complete'")
        appearance_menu_closes(cdp, shots)
        top_bar_free_space_drags(cdp, shots)
    except Fail as e:
        traceback.print_exc()
        print("FAILED:", e, "program exit:", prog.proc.poll() if prog else None)
        if prog:
            print("--- program stderr ---\n" + prog.log()[-4000:])
        return 1
    finally:
        if prog:
            prog.kill()
        shutil.rmtree(home, ignore_errors=True)
    print("window frame test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
