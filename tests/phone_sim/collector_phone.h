#pragma once
// The simulated phone set up for whole runs: the collector scripts pushed to it see the fixture
// phone tree (tests/collector/fixtures/phone), and a resources folder holds the shipped files.
#include <filesystem>

#include "phone_sim/phone_sim.h"

namespace tavrin::testing {

// `options` with the environment and PATH the collector scripts need on the simulated phone.
PhoneSimOptions collector_phone_options(PhoneSimOptions options = {});

// Fills `resources` with the shipped collector scripts and, with_dex, a collector file (the
// simulated phone runs its own collector for it). Throws on a copy failure.
void ship_collector_resources(const std::filesystem::path& resources, bool with_dex);

}  // namespace tavrin::testing
