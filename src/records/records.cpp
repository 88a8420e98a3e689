// Every record header compiles on its own.
#include "records/device_info.h"
#include "records/json.h"
#include "records/maps.h"
#include "records/mobile_command.h"
#include "records/perf_summary.h"
#include "records/performance_metrics.h"
#include "records/render_resolution.h"
#include "records/run_snapshot.h"
#include "records/schema.h"
#include "records/tag.h"
#include "records/test_session.h"

namespace tavrin {
void records_instantiate_check(std::string& out) {
  write_record(out, TestSession{});
  write_record(out, RunSnapshot{});
  write_record(out, HistoryUpdate{});
  write_record(out, RenderResolution{});
  write_record(out, MobileCommand{});
  write_record(out, SessionMeta{});
  write_record(out, SessionNotes{});
  write_record(out, DeletedSession{});
  (void)record_to_json_value(TestSession{});
  (void)record_to_json_value(RenderResolution{});
  (void)record_field_id<PerformanceMetrics>("fps");
}
}  // namespace tavrin
