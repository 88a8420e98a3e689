// Test fixture: a simulated phone that Debian's real adb reaches over loopback.
//
// PhoneSim::start() launches tests/phone_sim/phone_sim.py with /usr/bin/python3, gives this
// process an adb server of its own (ANDROID_ADB_SERVER_PORT, HOME and TMPDIR point at fresh
// values, so every adb child started afterwards inherits them), runs `adb connect` and waits
// until `adb devices` lists the simulator as "device". The destructor kills that adb server,
// stops the simulator and removes every temporary folder.
//
// Only one PhoneSim may live in a process at a time: the adb server environment is
// process-wide. Because HOME moves too, a reports folder under HOME lands in the fixture's
// scratch folder and disappears with it.
//
// Full list of control requests, profiles, faults and services: tests/phone_sim/README.md.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tavrin::testing {

struct PhoneSimOptions {
    // One of the profiles in tests/phone_sim/profiles.py: "pixel8_android14" (default),
    // "xiaomi_android13" (CRLF line ends, odd ps columns, rooted), "oppo_android12" (ps ignores -o,
    // no window focus),
    // "legacy_android9" (missing fields, ps without %CPU, no cmd package query-activities).
    std::string profile = "pixel8_android14";
    // Extra command-line arguments for phone_sim.py, e.g. {"--fault", R"({"kind":"hang",
    // "command":"^wm size"})"} or {"--collector", R"({"interval_ms":100})"}.
    std::vector<std::string> extra_args;
    // Environment and PATH prefix for pushed shell scripts that the simulator runs with
    // /usr/bin/mksh (`sh /data/local/tmp/x.sh ...`).
    std::map<std::string, std::string> script_env;
    std::vector<std::filesystem::path> script_path;
    // How long start() waits for the device to come up before it gives up: generous, since a
    // whole test suite may be starting adb servers on a loaded two-core machine at once.
    int start_timeout_ms = 45000;
};

class PhoneSim {
public:
    // Starts the simulator and the isolated adb server. Returns nullptr and fills *error
    // (when given) if anything fails; nothing is left running in that case.
    static std::unique_ptr<PhoneSim> start(PhoneSimOptions options = {}, std::string* error = nullptr);
    ~PhoneSim();
    PhoneSim(const PhoneSim&) = delete;
    PhoneSim& operator=(const PhoneSim&) = delete;

    // "127.0.0.1:PORT": the serial adb lists.
    std::string serial() const;
    int adb_port() const { return adb_port_; }           // the simulated adbd's port
    int adb_server_port() const { return server_port_; } // this process's adb server
    // Sends one JSON line to the simulator's control channel and returns its reply line
    // (a JSON object; {"ok":false,"error":...} on a bad request). Examples:
    //   {"op":"fault","kind":"hang","command":"^dumpsys display"}
    //   {"op":"fault","kind":"flood","command":"^getprop","bytes":20971520}
    //   {"op":"fault","kind":"slow","command":".","delay_ms":1500}
    //   {"op":"fault","kind":"offline","command":"^ps "}     (transport dies mid-command)
    //   {"op":"disconnect"}                                  (close the transport now)
    //   {"op":"clear_faults"}
    //   {"op":"answer","command":"^wm size$","stdout":"...","stderr":"","exit":0}
    //   {"op":"collector","first_sample_delay_ms":0,"interval_ms":200,"garbage_every":0,
    //    "close_after":0,"slow_start_ms":0,"never_start":false,"old_format":false,"silent":false}
    //   {"op":"foreground","package":"com.example.game"}
    //   {"op":"install","package":"com.example.app","version_name":"1.2.3","version_code":45}
    //   {"op":"state"}      -> packages, files, processes, tcpip_port, rooted, ...
    //   {"op":"commands"}   -> {"ok":true,"commands":[every shell/exec command line received]}
    //   {"op":"kill","pattern":"app_process"} (like pkill -f on the phone)
    //   {"op":"set","atrace_seconds_scale":0.01} / {"op":"set","bugreport":"truncated"}
    //   {"op":"appops","package":"com.tavrin.overlay","mode":"allow"}
    //   {"op":"overlay_command","id":"r1","action":"start"} / {"op":"overlay_lines"}
    // Returns a JSON text with "ok":false and an "error" if the channel cannot be reached.
    std::string control(const std::string& json_line) const;
    // Every shell/exec command line the simulated phone received so far, in order.
    std::vector<std::string> commands() const;
    // Root of the simulated phone's file system: a pushed /data/local/tmp/x lands in
    // device_files() / "data/local/tmp/x".
    std::filesystem::path device_files() const { return files_; }
    // A scratch folder of this fixture (removed by the destructor); HOME points here.
    std::filesystem::path home() const { return home_; }
    // Runs the real adb with these arguments (no shell), returns its exit code and fills
    // stdout/stderr when given. For tests that want to check the simulator itself.
    int adb(const std::vector<std::string>& args, std::string* out = nullptr, std::string* err = nullptr,
            int timeout_ms = 20000) const;

private:
    PhoneSim() = default;
    void stop();

    pid_t sim_pid_ = -1;
    int life_fd_ = -1;
    int port_lease_fd_ = -1; // keeps server_port_ ours until stop()
    int adb_port_ = 0;
    int control_port_ = 0;
    int server_port_ = 0;
    std::filesystem::path root_;
    std::filesystem::path home_;
    std::filesystem::path files_;
    std::map<std::string, std::string> saved_env_;
    std::map<std::string, bool> had_env_;
};

// The adb the fixture drives: /usr/bin/adb.
inline constexpr const char* kRealAdbPath = "/usr/bin/adb";

} // namespace tavrin::testing
