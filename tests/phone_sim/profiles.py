"""Phone profiles of the simulator: what each simulated phone answers.

A profile is a dict; add one by copying an entry of PROFILES and changing what differs.
Keys (all read by commands.py):
  banner          ro.product.* values for the CNXN banner
  props           getprop properties in getprop's order; absent keys are simply missing
  cpu_count       folders cpu0..cpuN-1 under /sys/devices/system/cpu
  gles            the GLES line of `dumpsys SurfaceFlinger` (None: no such line)
  meminfo         text of /proc/meminfo
  wm_size         text printed by `wm size`
  display         text printed by `dumpsys display`
  su              "root" (su -c works), "missing" (no su binary) or "denied"
  ps              {"cpu": ps accepts %CPU, "header": "upper"|"lower", "ignore_o": prints its
                   default columns whatever -o asks, "rows": [(user, pid, cpu, rss_kb, name)]}
  packages        [(package, third_party, has_launcher, version_name, version_code, activity)]
  foreground      package of the resumed activity (None: the launcher is in front)
  input_methods   value of `settings get secure enabled_input_methods`
  launcher_query  "brief" (answers query-activities --brief) or "unsupported"
  ip_route        text printed by `ip route`
  crlf            every builtin answer ends its lines with CR LF (old adb over a pty)
  layers          "modern" (Android 11+ BLAST names and topResumedActivity) or "legacy"
                  (SurfaceView - pkg/act, mResumedActivity only)
  window_focus    "null": `dumpsys window` names no focus even with an app in front
  refresh_hz      display refresh rate the frame clock runs at
"""

PIXEL_PS = [
    ("root", 1, 0.0, 10964, "init"),
    ("root", 2, 0.0, 0, "[kthreadd]"),
    ("root", 8, 0.0, 0, "[kworker/0:1H-kblockd]"),
    ("logd", 412, 0.3, 6200, "logd"),
    ("system", 1187, 4.1, 385112, "system_server"),
    ("u0_a178", 1502, 1.2, 251340, "com.android.systemui"),
    ("u0_a143", 2210, 0.1, 148220, "com.google.android.apps.nexuslauncher"),
    ("u0_a201", 3104, 23.5, 912456, "com.miHoYo.Yuanshen"),
    ("u0_a201", 3188, 0.4, 80112, "com.miHoYo.Yuanshen:push"),
    ("u0_a230", 4410, 0.0, 120300, "com.tencent.mm"),
    ("u0_a230", 4455, 0.2, 65012, "com.tencent.mm:push"),
    ("u0_a120", 2877, 0.6, 99012, "com.google.android.inputmethod.latin"),
    ("u0_a99", 3001, 0.0, 45000, "com.google.android.gms.persistent"),
    ("shell", 5120, 0.0, 3300, "sh"),
]

PIXEL = {
    "banner": {"ro.product.name": "shiba", "ro.product.model": "Pixel 8", "ro.product.device": "shiba"},
    "props": [
        ("ro.build.version.release", "14"),
        ("ro.build.version.sdk", "34"),
        ("ro.product.brand", "google"),
        ("ro.product.model", "Pixel 8"),
        ("ro.product.manufacturer", "Google"),
        ("ro.product.cpu.abi", "arm64-v8a"),
        ("ro.soc.manufacturer", "Google"),
        ("ro.soc.model", "Tensor G3"),
        ("ro.hardware", "shiba"),
        ("ro.build.fingerprint", "google/shiba/shiba:14/AP2A.240805.005/12025142:user/release-keys"),
        ("persist.sys.locale", "zh-CN"),
    ],
    "cpu_count": 9,
    "gles": "GLES: ARM, Mali-G715 (TM), OpenGL ES 3.2 v1.r44p1-01eac0.a1b116bd871d46ef040e8feef9ed691e",
    "meminfo": "MemTotal:        7833352 kB\nMemFree:          412004 kB\nMemAvailable:    3120400 kB\n"
               "Buffers:            4096 kB\nCached:          2900112 kB\nSwapTotal:       4194300 kB\n"
               "SwapFree:        2011220 kB\n",
    "wm_size": "Physical size: 1080x2400\n",
    "display": (
        "DISPLAY MANAGER (dumpsys display)\n"
        "  mOnlyCode=false\n"
        "  DisplayDeviceInfo{\"内置屏幕\": uniqueId=\"local:4619827259835644672\", 1080 x 2400, "
        "modeId 1, renderFrameRate 120.00001, defaultModeId 1, supportedModes [{id=1, width=1080, "
        "height=2400, fps=120.00001}, {id=2, width=1080, height=2400, fps=60.0}]}\n"
        "  mActiveRenderFrameRate=120.00001\n"
    ),
    "su": "missing",
    "ps": {"cpu": True, "header": "upper", "ignore_o": False, "rows": PIXEL_PS},
    "packages": [
        ("com.android.settings", False, True, "14", 34, "com.android.settings/.Settings"),
        ("com.android.systemui", False, False, "14", 34, None),
        ("com.google.android.apps.nexuslauncher", False, True, "14", 34, None),
        ("com.google.android.inputmethod.latin", False, False, "13.6.08", 136080, None),
        ("com.google.android.gms", False, False, "24.31.33", 243133, None),
        ("com.miHoYo.Yuanshen", True, True, "4.8.0_25195236_25441766", 1083, "com.miHoYo.Yuanshen/com.miHoYo.GetMobileInfo.MainActivity"),
        ("com.tencent.mm", True, True, "8.0.50", 2720, "com.tencent.mm/.ui.LauncherUI"),
        ("com.example.game", True, True, "1.2.3", 45, "com.example.game/.MainActivity"),
    ],
    "foreground": "com.miHoYo.Yuanshen",
    "input_methods": "com.google.android.inputmethod.latin/com.android.inputmethod.latin.LatinIME",
    "launcher_query": "brief",
    "ip_route": "192.168.1.0/24 dev wlan0 proto kernel scope link src 192.168.1.23 \n",
    "crlf": False,
    "layers": "modern",
    "refresh_hz": 120,
}

XIAOMI_PS = [
    ("root", 1, 0.0, 12100, "init"),
    ("root", 3, 0.0, 0, "[rcu_gp]"),
    ("system", 1620, 6.0, 402000, "system_server"),
    ("u0_a157", 2002, 0.8, 230000, "com.android.systemui"),
    ("u0_a88", 2301, 0.3, 171000, "com.miui.home"),
    ("u0_a301", 6010, 31.2, 1250000, "com.tencent.tmgp.sgame"),
    ("u0_a301", 6077, 1.1, 120500, "com.tencent.tmgp.sgame:xg_vip_service"),
    ("u0_a245", 7001, 0.1, 98000, "com.baidu.input_mi"),
    ("u0_a250", 7120, 0.0, 201000, "com.ss.android.ugc.aweme"),
    ("u0_a250", 7133, 0.0, 64000, "com.ss.android.ugc.aweme:push"),
    ("u0_a301", 6090, 0.0, 900, "com.tencent.tmgp.sgame:gcloud"),
]

XIAOMI = {
    "banner": {"ro.product.name": "fuxi", "ro.product.model": "23127PN0CC", "ro.product.device": "fuxi"},
    "props": [
        ("ro.build.version.release", "13"),
        ("ro.build.version.sdk", "33"),
        ("ro.product.brand", "Xiaomi"),
        ("ro.product.model", "23127PN0CC"),
        ("ro.product.marketname", "Xiaomi 14"),
        ("ro.product.cpu.abi", "arm64-v8a"),
        ("ro.soc.model", "SM8650"),
        ("ro.miui.ui.version.name", "V140"),
    ],
    "cpu_count": 8,
    "gles": "GLES: Qualcomm, Adreno (TM) 750, OpenGL ES 3.2 V@0746.0 (GIT@4e3cb5a2b7, I2f8a1bcbc1, 1705381263) (Date:01/15/24)",
    "meminfo": "MemTotal:       15729604 kB\nMemFree:         1201120 kB\nMemAvailable:    8800000 kB\n",
    "wm_size": "Physical size: 1200x2670\nOverride size: 1080x2400\n",
    "display": (
        "Display Devices: size=1\n"
        "  DisplayDeviceInfo{\"内置屏幕\": uniqueId=\"local:4630946213010694785\", 1200 x 2670, modeId 2, "
        "renderFrameRate 60.000004, defaultModeId 1, supportedModes [{id=1, width=1200, height=2670, "
        "fps=120.00001}, {id=2, width=1200, height=2670, fps=60.000004}]}\n"
    ),
    "su": "root",
    "ps": {"cpu": True, "header": "lower", "ignore_o": False, "rows": XIAOMI_PS},
    "packages": [
        ("com.miui.home", False, True, "RELEASE-4.39.14", 43914, None),
        ("com.android.systemui", False, False, "13", 33, None),
        ("com.baidu.input_mi", False, False, "10.6.20", 1062, None),
        ("com.tencent.tmgp.sgame", True, True, "9.1.1.1", 91101, "com.tencent.tmgp.sgame/.SGameActivity"),
        ("com.ss.android.ugc.aweme", True, True, "30.1.0", 300101, "com.ss.android.ugc.aweme/.splash.SplashActivity"),
        ("com.example.game", True, True, "1.2.3", 45, "com.example.game/.MainActivity"),
    ],
    "foreground": "com.tencent.tmgp.sgame",
    "input_methods": "com.baidu.input_mi/.ImeService:com.iflytek.inputmethod.miui/.FlyIME",
    "launcher_query": "brief",
    "ip_route": (
        "10.118.0.0/16 dev rmnet_data0 proto kernel scope link src 10.118.24.7\n"
        "192.168.31.0/24 dev wlan0 proto kernel scope link src 192.168.31.105\n"
    ),
    "crlf": True,
    "layers": "modern",
    "refresh_hz": 60,
}

OPPO_PS = [
    ("root", 1, 0.0, 9800, "init"),
    ("system", 1402, 3.2, 350000, "system_server"),
    ("u0_a60", 1801, 0.5, 190000, "com.android.systemui"),
    ("u0_a61", 1990, 0.1, 160000, "com.oplus.launcher"),
    ("u0_a240", 5101, 18.0, 820000, "com.tencent.tmgp.pubgmhd"),
    ("u0_a112", 2999, 0.0, 80000, "com.sohu.inputmethod.sogouoem"),
    ("u0_a70", 3300, 0.0, 40000, "com.heytap.market:pushservice"),
]

OPPO = {
    "banner": {"ro.product.name": "PFFM10", "ro.product.model": "PFFM10", "ro.product.device": "OP52F1L1"},
    "props": [
        ("ro.build.version.release", "12"),
        ("ro.build.version.sdk", "31"),
        ("ro.product.brand", "OPPO"),
        ("ro.product.model", "PFFM10"),
        ("ro.product.cpu.abi", "arm64-v8a"),
        ("ro.soc.model", "MT6893"),
        ("ro.build.version.opporom", "V12.1"),
    ],
    "cpu_count": 8,
    "gles": "GLES: ARM, Mali-G77 MC9, OpenGL ES 3.2 v1.r32p1-00pxl0.b7e5868a22da3d6e2a3e7ea5dd4ba1e8",
    "meminfo": "MemTotal:        7612864 kB\n",
    "wm_size": "Physical size: 1080x2400\n",
    "display": (
        "  DisplayDeviceInfo{\"内置屏幕\": uniqueId=\"local:0\", 1080 x 2400, modeId 1, "
        "renderFrameRate 90.0, defaultModeId 1}\n"
    ),
    "su": "denied",
    "window_focus": "null",
    "ps": {"cpu": True, "header": "upper", "ignore_o": True, "rows": OPPO_PS},
    "packages": [
        ("com.oplus.launcher", False, True, "13.0.0", 13000, None),
        ("com.android.systemui", False, False, "12", 31, None),
        ("com.sohu.inputmethod.sogouoem", False, False, "10.32", 1032, None),
        ("com.heytap.market", False, True, "8.9.0", 89000, None),
        ("com.tencent.tmgp.pubgmhd", True, True, "1.25.13", 12513, "com.tencent.tmgp.pubgmhd/com.epicgames.ue4.SplashActivity"),
        ("com.example.game", True, True, "1.2.3", 45, "com.example.game/.MainActivity"),
    ],
    "foreground": "com.tencent.tmgp.pubgmhd",
    "input_methods": "com.sohu.inputmethod.sogouoem/.SogouIME",
    "launcher_query": "brief",
    "ip_route": "192.168.0.0/24 dev wlan0 proto kernel scope link src 192.168.0.77\n",
    "crlf": False,
    "layers": "modern",
    "refresh_hz": 90,
}

LEGACY_PS = [
    ("root", 1, None, 3100, "/init"),
    ("system", 812, None, 160000, "system_server"),
    ("u0_a25", 1100, None, 110000, "com.android.systemui"),
    ("u0_a30", 1500, None, 90000, "com.huawei.android.launcher"),
    ("u0_a115", 2400, None, 450000, "com.example.game"),
    ("u0_a115", 2420, None, 30000, "com.example.game:remote"),
    ("root", 55, None, 0, "[kswapd0]"),
]

LEGACY = {
    "banner": {"ro.product.name": "ALP-AL00", "ro.product.model": "ALP-AL00", "ro.product.device": "HWALP"},
    "props": [
        ("ro.build.version.release", "9"),
        ("ro.build.version.sdk", "28"),
        ("ro.product.brand", "HUAWEI"),
        ("ro.product.model", "ALP-AL00"),
        ("ro.product.cpu.abi", "arm64-v8a"),
        ("ro.product.model", ""),
    ],
    "cpu_count": 8,
    "gles": "GLES: Mali-G72",
    "meminfo": "MemTotal:        5767744 kB\n",
    "wm_size": "Physical size: 1080x2160\nOverride size: 720x1440\n",
    "display": "  mDisplayInfos=\n    PhysicalDisplayInfo{1080 x 2160, 60.000004 fps, density 3.0}\n",
    "su": "missing",
    "ps": {"cpu": False, "header": "upper", "ignore_o": False, "rows": LEGACY_PS},
    "packages": [
        ("com.huawei.android.launcher", False, True, "9.1.0", 91000, None),
        ("com.android.systemui", False, False, "9", 28, None),
        ("com.example.game", True, True, "1.2.3", 45, "com.example.game/.MainActivity"),
    ],
    "foreground": "com.example.game",
    "input_methods": "",
    "launcher_query": "unsupported",
    "ip_route": "192.168.8.0/24 dev eth0 proto kernel scope link src 192.168.8.4\n",
    "crlf": True,
    "layers": "legacy",
    "refresh_hz": 60,
}

PROFILES = {
    "pixel8_android14": PIXEL,
    "xiaomi_android13": XIAOMI,
    "oppo_android12": OPPO,
    "legacy_android9": LEGACY,
}
