// The compositor's layer dump comes from the phone: any bytes must give a snapshot or an
// error text, within the field budget, never a crash or a hang.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "surface_layers_proto/layers_proto.h"

using namespace tavrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  FieldBudget budget;
  auto snap = decode_layers_capture(input, budget);
  if (budget.left > PROTO_FIELD_BUDGET) fuzz::broken("field budget grew", input);
  if (snap.ok() && snap->layers.size() > MAX_LAYERS_PER_LIST) fuzz::broken("layer limit passed", input);
  if (snap.ok() && snap->displays.size() > MAX_DISPLAYS_PER_SNAPSHOT) fuzz::broken("display limit passed", input);
  if (!snap.ok() && snap.error().empty()) fuzz::broken("failure without a text", input);
  return 0;
}
