/*
 * Captures and failures are tallied in plain members as they happen, and the page is put together
 * from those tallies only when it is asked for. The queue and view figures come in from the caller
 * at that moment, while memory is measured afresh from /proc on each call, so a page costs a walk
 * over the process table. Nothing here takes a lock, so counting and writing the page must not
 * overlap on different threads.
 */
#include "serve/service_metrics.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace ormelin {

namespace {

constexpr double kBucketBounds[] = {0.25, 0.5, 1, 2, 5, 10, 30, 60};
// A kind outside this list is still counted, but the page leaves it out, so a new kind has to be
// added here too.
constexpr const char* kFailureKinds[] = {"bad_request", "unauthorized", "forbidden", "too_large",
                                         "queue_full",  "page",         "timeout",   "unavailable"};

// The second field of statm is the resident size in pages, hence the multiplication. A process
// that ended since it was listed gives 0 and adds nothing to a sum.
long long resident_bytes(const std::string& pid) {
  std::ifstream statm("/proc/" + pid + "/statm");
  long long size = 0, resident = 0;
  if (!(statm >> size >> resident)) return 0;
  return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace

ServiceMetrics::ServiceMetrics() : m_buckets(std::size(kBucketBounds), 0) {}

void ServiceMetrics::count_capture(double seconds) {
  ++m_captures;
  m_seconds_sum += seconds;
  // Buckets are cumulative: 0.7 seconds raises those for 1, 2, 5, 10, 30 and 60. A capture of 75
  // seconds raises none and shows only under +Inf, which is written from m_captures.
  for (std::size_t i = 0; i < std::size(kBucketBounds); ++i)
    if (seconds <= kBucketBounds[i]) ++m_buckets[i];
}

void ServiceMetrics::count_failure(const std::string& kind) { ++m_failures[kind]; }

std::string ServiceMetrics::text(const ServiceGauges& gauges) const {
  std::ostringstream out;
  out << "# HELP ormelin_snap_captures_total Pictures sent.\n# TYPE ormelin_snap_captures_total counter\n"
      << "ormelin_snap_captures_total " << m_captures << "\n";
  out << "# HELP ormelin_snap_failures_total Requests answered with an error, by kind.\n"
         "# TYPE ormelin_snap_failures_total counter\n";
  // Kinds not met so far are written as 0, so each series exists from the first page on.
  for (const char* kind : kFailureKinds) {
    const auto found = m_failures.find(kind);
    out << "ormelin_snap_failures_total{kind=\"" << kind << "\"} " << (found == m_failures.end() ? 0 : found->second)
        << "\n";
  }
  out << "# HELP ormelin_snap_capture_seconds Time from a capture's start to its picture.\n"
         "# TYPE ormelin_snap_capture_seconds histogram\n";
  for (std::size_t i = 0; i < std::size(kBucketBounds); ++i)
    out << "ormelin_snap_capture_seconds_bucket{le=\"" << kBucketBounds[i] << "\"} " << m_buckets[i] << "\n";
  out << "ormelin_snap_capture_seconds_bucket{le=\"+Inf\"} " << m_captures << "\n"
      << "ormelin_snap_capture_seconds_sum " << m_seconds_sum << "\n"
      << "ormelin_snap_capture_seconds_count " << m_captures << "\n";
  out << "# HELP ormelin_snap_queue_length Requests waiting for a view.\n# TYPE ormelin_snap_queue_length gauge\n"
      << "ormelin_snap_queue_length " << gauges.queued << "\n";
  out << "# HELP ormelin_snap_running Captures under way.\n# TYPE ormelin_snap_running gauge\n"
      << "ormelin_snap_running " << gauges.running << "\n";
  out << "# HELP ormelin_snap_views Views, busy or waiting for a page.\n# TYPE ormelin_snap_views gauge\n"
      << "ormelin_snap_views " << gauges.views << "\n";
  out << "# HELP ormelin_snap_connections Client connections open.\n# TYPE ormelin_snap_connections gauge\n"
      << "ormelin_snap_connections " << gauges.connections << "\n";
  const auto [own, all] = resident_memory();
  out << "# HELP process_resident_memory_bytes Resident memory of the service's own process.\n"
         "# TYPE process_resident_memory_bytes gauge\n"
      << "process_resident_memory_bytes " << own << "\n";
  out << "# HELP ormelin_snap_resident_memory_bytes Resident memory of the service and every process it started "
         "(engine, display, bus).\n# TYPE ormelin_snap_resident_memory_bytes gauge\n"
      << "ormelin_snap_resident_memory_bytes " << all << "\n";
  return out.str();
}

std::pair<long long, long long> resident_memory() {
  std::map<long, long> parents;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The process name stands in parentheses and may itself hold spaces or ")", so the fields are
    // read after the last one: "12 (a) b) S 7" gives state S and parent 7.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    long parent = 0;
    if (rest >> state >> parent) parents[std::stol(name)] = parent;
  }
  const long self = getpid();
  long long own = resident_bytes(std::to_string(self)), all = own;
  for (const auto& [pid, parent] : parents) {
    long above = parent;
    // Climbs from parent to parent until it meets this process, pid 1 or a gap. The entries were
    // read at different moments, so the 32 steps also end a walk through links that form a loop.
    for (int depth = 0; above > 1 && above != self && depth < 32; ++depth) {
      const auto found = parents.find(above);
      above = found == parents.end() ? 0 : found->second;
    }
    // Pages shared between processes count once for each of them.
    if (above == self && pid != self) all += resident_bytes(std::to_string(pid));
  }
  return {own, all};
}

}  // namespace ormelin
