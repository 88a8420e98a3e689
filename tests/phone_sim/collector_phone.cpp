/*
 * Points the collector scripts that run on the simulated phone at the fixture phone tree in the
 * source checkout, and stages a resources folder holding copies of the shipped collector scripts
 * and, on request, a placeholder dex file.
 */
#include "phone_sim/collector_phone.h"

#include <fstream>

namespace tavrin::testing {

namespace {
const std::filesystem::path SOURCE = TAVRIN_SOURCE_DIR;
}  // namespace

PhoneSimOptions collector_phone_options(PhoneSimOptions options) {
  const std::filesystem::path phone = SOURCE / "tests/collector/fixtures/phone";
  options.script_env["TAVRIN_ROOT"] = phone.string();
  options.script_path.push_back(phone / "bin");
  return options;
}

void ship_collector_resources(const std::filesystem::path& resources, bool with_dex) {
  std::filesystem::create_directories(resources / "scripts");
  for (const char* f : {"tavrin_collector.sh", "extract_layer.awk", "fps_detect.py"}) {
    // copy_file throws when the target already exists, so `resources` must not already hold these
    // scripts.
    std::filesystem::copy_file(SOURCE / "resources/scripts" / f, resources / "scripts" / f);
  }
  if (with_dex) {
    std::filesystem::create_directories(resources / "collector");
    std::ofstream(resources / "collector/tavrin-collector.dex") << "dex\n";
  }
}

}  // namespace tavrin::testing
