// Decoding the largest compositor capture the detection accepts: 16 MiB holding 20,000 layers,
// read within the field budget. Prints the decode time and the memory the decoded snapshot keeps
// next to the capture's size.
#include <benchmark/benchmark.h>

#include <string>

#include "render_resolution/layer_identity.h"
#include "surface_layers_proto/layers_proto.h"
#include "surface_layers_proto/proto_writer.h"

namespace tavrin {
namespace {

using test::ProtoWriter;

std::string big_capture() {
  constexpr std::size_t kLayers = MAX_LAYERS_PER_LIST;
  // Each name gets an equal share of the capture byte limit, less 40 bytes, so that
  // MAX_LAYERS_PER_LIST layers together fill the capture close to MAX_LAYERS_CAPTURE_BYTES.
  const std::size_t name_bytes = MAX_LAYERS_CAPTURE_BYTES / kLayers - 40;
  ProtoWriter list;
  for (std::size_t i = 0; i < kLayers; ++i) {
    std::string name = "SurfaceView[com.example.game/com.example.game.Main]#" + std::to_string(i) + " ";
    // Pads the indexed prefix with 'x' up to name_bytes, so every name has the same length and
    // each stays distinct through its index.
    name.resize(name_bytes, 'x');
    ProtoWriter layer;
    layer.varint(1, i).bytes(2, name).varint(9, 0).msg(27, ProtoWriter().varint(1, 1280).varint(2, 720)).varint(32, 0);
    list.msg(1, layer);
  }
  ProtoWriter snap;
  snap.fixed64(1, 123456789).msg(3, list);
  return snap.str();
}

std::size_t retained_bytes(const LayersSnapshot& s) {
  // Counts the snapshot object, the full capacity of both vectors and each name's heap capacity
  // plus one byte for its terminator.
  std::size_t n = sizeof s + s.layers.capacity() * sizeof(SurfaceLayer) + s.displays.capacity() * sizeof(SurfaceDisplay);
  for (const auto& l : s.layers) n += l.name.capacity() + 1;
  return n;
}

void BM_DecodeLargestCapture(benchmark::State& state) {
  const std::string capture = big_capture();
  std::size_t kept = 0;
  std::size_t layers = 0;
  for (auto _ : state) {
    // A new budget each iteration, so every decode starts from a full budget and not from what the
    // previous decode left.
    FieldBudget budget;
    auto snap = decode_layers_capture(capture, budget);
    if (!snap) {
      // A failed decode stops the run, so the counters below are never reported from a capture
      // that was rejected.
      state.SkipWithError(snap.error().c_str());
      return;
    }
    layers = snap->layers.size();
    kept = retained_bytes(*snap);
    benchmark::DoNotOptimize(snap);
  }
  state.counters["capture_MiB"] = static_cast<double>(capture.size()) / (1024.0 * 1024.0);
  state.counters["layers"] = static_cast<double>(layers);
  state.counters["layer_record_bytes"] = static_cast<double>(sizeof(SurfaceLayer));
  // A value of 1.5 means the decoded snapshot keeps 1.5 bytes for every byte of the capture.
  state.counters["kept_per_capture_byte"] = static_cast<double>(kept) / static_cast<double>(capture.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * capture.size()));
}
BENCHMARK(BM_DecodeLargestCapture)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MatchLayerIdentity(benchmark::State& state) {
  const std::string capture = big_capture();
  FieldBudget budget;
  // Decoded once, outside the loop, so only the matching is timed.
  auto snap = decode_layers_capture(capture, budget);
  for (auto _ : state) benchmark::DoNotOptimize(match_layer_identity("com.example.game", false, 0, *snap));
}
BENCHMARK(BM_MatchLayerIdentity)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tavrin

BENCHMARK_MAIN();
