// The service's /metrics page: what it counts lands in the right counter and bucket.
#include "serve/service_metrics.h"

#include <gtest/gtest.h>

namespace ormelin {

TEST(ServiceMetrics, CapturesFallIntoTheirBucketsAndFailuresUnderTheirKind) {
  ServiceMetrics metrics;
  metrics.count_capture(0.3);
  metrics.count_capture(0.5);
  metrics.count_capture(70);
  metrics.count_failure("page");
  metrics.count_failure("page");
  metrics.count_failure("forbidden");
  const std::string text = metrics.text({4, 2, 3, 9});
  for (const char* line : {"ormelin_snap_captures_total 3\n", "ormelin_snap_capture_seconds_bucket{le=\"0.25\"} 0\n",
                           "ormelin_snap_capture_seconds_bucket{le=\"0.5\"} 2\n",
                           "ormelin_snap_capture_seconds_bucket{le=\"60\"} 2\n",
                           "ormelin_snap_capture_seconds_bucket{le=\"+Inf\"} 3\n",
                           "ormelin_snap_capture_seconds_sum 70.8\n", "ormelin_snap_failures_total{kind=\"page\"} 2\n",
                           "ormelin_snap_failures_total{kind=\"forbidden\"} 1\n",
                           "ormelin_snap_failures_total{kind=\"timeout\"} 0\n", "ormelin_snap_queue_length 4\n",
                           "ormelin_snap_running 2\n", "ormelin_snap_views 3\n", "ormelin_snap_connections 9\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "in\n" << text;
  // The memory of this test's own process is counted, and the tree's is at least that.
  const auto [own, all] = resident_memory();
  EXPECT_GT(own, 0);
  EXPECT_GE(all, own);
}

}  // namespace ormelin
