// What the capture service counts, and its /metrics page in Prometheus' text format: pictures
// sent and their times, errors by kind, the state of the queue, and the memory of the service's
// processes. No HTTP here: the service calls these and sends the text.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ormelin {

// The service's state at the moment the page is asked for.
struct ServiceGauges {
  std::size_t queued = 0;
  std::size_t running = 0;
  std::size_t views = 0;
  std::size_t connections = 0;
};

class ServiceMetrics {
public:
  ServiceMetrics();

  // A picture sent, `seconds` after its capture started.
  void count_capture(double seconds);
  // A request answered with an error of `kind` (bad_request, unauthorized, forbidden, too_large,
  // queue_full, page, timeout, unavailable).
  void count_failure(const std::string& kind);

  // The page, with the resident memory of this process and of every process below it.
  std::string text(const ServiceGauges& gauges) const;

private:
  unsigned long long m_captures = 0;
  std::map<std::string, unsigned long long> m_failures;
  std::vector<unsigned long long> m_buckets;  // captures at or below each bound
  double m_seconds_sum = 0;
};

// The resident memory in bytes of this process, and of it together with every process below it
// (the engine's network and page processes, the display, the bus).
std::pair<long long, long long> resident_memory();

}  // namespace ormelin
