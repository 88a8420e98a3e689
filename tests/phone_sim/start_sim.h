#pragma once
// Starts the simulated phone for a test; a failure to start fails the running test with the
// fixture's reason.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "phone_sim/phone_sim.h"

namespace tavrin::testing {

inline std::unique_ptr<PhoneSim> start_sim(const std::string& profile = "pixel8_android14") {
  PhoneSimOptions options;
  options.profile = profile;
  std::string error;
  auto sim = PhoneSim::start(options, &error);
  EXPECT_TRUE(sim) << error;
  return sim;
}

}  // namespace tavrin::testing
