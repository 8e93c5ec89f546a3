// ormelin-snap --server URL: the run's pages are captured by a running service (ormelin-snap
// serve) and written here exactly as a local run writes them: the same batch of pages, the
// same staged files, messages and exit status; only the capture happens elsewhere.
#include "snap/batch_run.h"
#include "snap/snap_run_checks.h"
#include "process/interrupt_signals.h"
#include "snap/remote_run.h"
#include "snap/request_fields.h"
#include "snap/token_file.h"
#include "snap/snap_address.h"
#include "image/image_writer.h"
#include "staged/staged_file.h"
#include "rules/glib_holders.h"
#include "rules/json_nesting.h"

#include <libsoup/soup.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace ormelin {

namespace {

struct Service {
  std::string url;  // without the trailing slash
  std::string token;
  ObjectRef<SoupSession> session;
};

const char* type_extension(ImageType type) {
  switch (type) {
    case ImageType::Jpeg: return "jpg";
    case ImageType::Bmp: return "bmp";
    case ImageType::Png: return "png";
  }
  return "png";
}

// As people write it: JPEG, PNG, BMP.
std::string type_name(ImageType type) {
  if (type == ImageType::Jpeg) return "JPEG";
  std::string name = type_extension(type);
  for (char& c : name) c = g_ascii_toupper(c);
  return name;
}

class RemoteJob : public PageJob {
public:
  RemoteJob(const SnapOptions& options, Service& service, std::function<void(const PageOutcome&)> done)
      : m_options(options), m_service(service), m_done(std::move(done)), m_cancellable(adopt(g_cancellable_new())) {}
  ~RemoteJob() override {
    m_refusal.disconnect();
    g_cancellable_cancel(m_cancellable.get());
  }

  void start() override {
    const auto type = image_type_to_save(m_options.file, m_options.format);
    if (!type) return refuse_later(unsupported_image_type_text(m_options.file));
    const SnapAddress address = resolve_snap_address(m_options.url);
    if (!address.error.empty()) return refuse_later(address.error);

    const Owned<JsonNode, json_node_unref> fields(
        request_for(m_options, address.uri, type_extension(*type)));
    const auto generator = adopt(json_generator_new());
    json_generator_set_root(generator.get(), fields.get());
    gsize length = 0;
    OwnedChars body(json_generator_to_data(generator.get(), &length));

    m_message = adopt(soup_message_new("POST", (m_service.url + "/capture").c_str()));
    if (!m_message) return refuse_later("cannot use the service address " + m_service.url);
    const BytesRef bytes(g_bytes_new_take(body.release(), length));
    soup_message_set_request_body_from_bytes(m_message.get(), "application/json", bytes.get());
    if (!m_service.token.empty())
      soup_message_headers_replace(soup_message_get_request_headers(m_message.get()), "Authorization",
                                   ("Bearer " + m_service.token).c_str());
    soup_session_send_async(m_service.session.get(), m_message.get(), G_PRIORITY_DEFAULT, m_cancellable.get(),
                            on_sent, this);
  }

  void interrupt() override {
    g_cancellable_cancel(m_cancellable.get());
    finish("interrupted");
  }

private:
  // The answer is read a chunk at a time: a picture goes straight into its staged file, never
  // whole into memory, and an answer larger than its picture can be is cut off.
  static constexpr gsize kChunkBytes = 256 * 1024;
  // What an answer that is not a picture (the service's error) may hold.
  static constexpr gsize kErrorBytes = 64 * 1024;
  // Enough of a picture's first bytes to know its type (a BMP's two headers).
  static constexpr std::size_t kSignatureBytes = 54;

  static void on_sent(GObject* session, GAsyncResult* result, gpointer data) {
    ErrorHolder error;
    ObjectRef<GInputStream> stream = adopt(soup_session_send_finish(SOUP_SESSION(session), result, error.out()));
    // The job is gone or interrupted: it has reported already.
    if (error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    auto* self = static_cast<RemoteJob*>(data);
    if (error) return self->unreachable(error.message());
    self->m_stream = std::move(stream);
    self->read_more();
  }

  void read_more() {
    g_input_stream_read_bytes_async(m_stream.get(), kChunkBytes, G_PRIORITY_DEFAULT, m_cancellable.get(), on_chunk,
                                    this);
  }

  static void on_chunk(GObject* stream, GAsyncResult* result, gpointer data) {
    ErrorHolder error;
    const BytesRef chunk(g_input_stream_read_bytes_finish(G_INPUT_STREAM(stream), result, error.out()));
    if (error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    auto* self = static_cast<RemoteJob*>(data);
    if (error) return self->unreachable(error.message());
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk.get(), &size));
    if (size == 0) return self->on_answer_end();
    if (const std::string refusal = self->take(std::string_view(bytes, size)); !refusal.empty()) {
      g_cancellable_cancel(self->m_cancellable.get());  // the rest is not read
      return self->finish(refusal);
    }
    self->read_more();
  }

  void unreachable(const std::string& why) {
    finish("cannot reach the capture service at " + m_service.url + ": " + why);
  }

  // A picture's answer says the picture's size, which bounds the answer: no more bytes than
  // its pixels take in the largest of the three types (four bytes a pixel: a transparent PNG
  // that did not compress), with a margin for the format's own bytes (a PNG's chunks, a row's
  // filter byte, a BMP's padding and headers).
  std::string read_picture_headers() {
    SoupMessageHeaders* headers = soup_message_get_response_headers(m_message.get());
    const char* width = soup_message_headers_get_one(headers, "Ormelin-Width");
    const char* height = soup_message_headers_get_one(headers, "Ormelin-Height");
    const long long w = width ? std::atoll(width) : 0, h = height ? std::atoll(height) : 0;
    if (w <= 0 || h <= 0 || w > (1LL << 24) || h > (1LL << 24))
      return "the answer of " + m_service.url + " does not say the size of its picture, as a capture service "
             "does; nothing was written";
    m_outcome.width = static_cast<int>(w);
    m_outcome.height = static_cast<int>(h);
    const std::uint64_t pixels_bytes = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) * 4;
    m_answer_bound = pixels_bytes + pixels_bytes / 100 + static_cast<std::uint64_t>(h) * 8 + (1u << 20);
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer warnings) {
          if (g_ascii_strcasecmp(name, "Ormelin-Warning") == 0)
            static_cast<std::vector<std::string>*>(warnings)->push_back(value);
        },
        &m_outcome.warnings);
    return {};
  }

  // One chunk of the answer: an error's text is kept (up to its bound); a picture's first bytes
  // must show the type asked for, and its headers its size, before anything is written; the
  // rest goes on to the file.
  std::string take(std::string_view bytes) {
    if (soup_message_get_status(m_message.get()) != SOUP_STATUS_OK) {
      m_head.append(bytes.substr(0, kErrorBytes - std::min(kErrorBytes, m_head.size())));
      return {};
    }
    if (!m_file) {
      m_head.append(bytes);
      return m_head.size() < kSignatureBytes ? std::string() : begin_file();
    }
    return write(bytes);
  }

  void on_answer_end() {
    const unsigned status = soup_message_get_status(m_message.get());
    if (status != SOUP_STATUS_OK) return finish(service_error(status, m_head.data(), m_head.size()));
    if (!m_file)  // shorter than a signature
      if (const std::string refusal = begin_file(); !refusal.empty()) return finish(refusal);
    try {
      m_file->commit();
    } catch (const StagedFileError& write_error) {
      return finish(write_error.what());
    }
    finish({});
  }

  std::string begin_file() {
    if (std::string refusal = not_a_picture(); !refusal.empty()) return refusal;
    if (std::string refusal = read_picture_headers(); !refusal.empty()) return refusal;
    try {
      m_file.emplace(m_options.file);
    } catch (const StagedFileError& write_error) {
      return write_error.what();
    }
    const std::string head = std::move(m_head);
    m_head.clear();
    return write(head);
  }

  std::string write(std::string_view bytes) {
    m_received += bytes.size();
    if (m_received > m_answer_bound)
      return "the answer of " + m_service.url + " is larger than a " + std::to_string(m_outcome.width) + " \u00d7 " +
             std::to_string(m_outcome.height) + " picture can be; nothing was written";
    try {
      m_file->write(bytes.data(), bytes.size());
    } catch (const StagedFileError& write_error) {
      return write_error.what();
    }
    return {};
  }

  // Whatever answered (another server, a proxy's page) replaces nothing unless it is a picture
  // of the type asked for.
  std::string not_a_picture() const {
    const auto type = image_type_to_save(m_options.file, m_options.format);
    if (type && starts_as_picture_of(*type, m_head)) return {};
    return "the answer of " + m_service.url + " is not a " + (type ? type_name(*type) : std::string("known")) +
           " picture; nothing was written";
  }

  // The service's own reason ({"error": ...}), or its status when it gave none.
  std::string service_error(unsigned status, const char* data, gsize size) const {
    const auto parser = adopt(json_parser_new());
    std::string text;
    ErrorHolder parse_error;
    if (json_nests_deeper_than(std::string_view(data, size))) {
      g_debug("ormelin: the capture service's answer %u nests too deep to read", status);
    } else if (json_parser_load_from_data(parser.get(), data, static_cast<gssize>(size), parse_error.out())) {
      JsonNode* root = json_parser_get_root(parser.get());
      if (root && JSON_NODE_HOLDS_OBJECT(root))
        if (const char* error = json_object_get_string_member_with_default(json_node_get_object(root), "error", nullptr))
          text = error;
    } else {
      g_debug("ormelin: the capture service's answer %u is not JSON: %s", status, parse_error.message().c_str());
    }
    if (text.empty()) {
      const char* reason = soup_message_get_reason_phrase(m_message.get());
      text = "the capture service at " + m_service.url + " answered " + std::to_string(status) + " " +
             (reason ? reason : "");
    }
    return text;
  }

  // A page refused before anything is sent still ends from the main loop, never inside start().
  void refuse_later(const std::string& error) {
    m_refusal = Glib::signal_idle().connect([this, error] {
      finish(error);
      return false;
    });
  }

  void finish(const std::string& error) {
    if (m_reported) return;
    m_reported = true;
    m_file.reset();  // unless committed, nothing of it stays
    m_outcome.ok = error.empty();
    m_outcome.error = error;
    m_done(m_outcome);
  }

  SnapOptions m_options;
  Service& m_service;
  std::function<void(const PageOutcome&)> m_done;
  ObjectRef<GCancellable> m_cancellable;
  ObjectRef<SoupMessage> m_message;
  ObjectRef<GInputStream> m_stream;
  std::string m_head;                  // the picture's first bytes, or the error's text
  std::uint64_t m_received = 0;        // the picture's bytes so far
  std::uint64_t m_answer_bound = 0;    // the most its answer may hold
  std::optional<StagedFile> m_file;    // once its first bytes showed a picture of the type asked
  PageOutcome m_outcome;
  bool m_reported = false;
  sigc::connection m_refusal;  // disconnected with the job
};

// Takes --server URL and --token-file FILE out of `arguments`; "" or the command line's error.
std::string take_service_options(std::vector<std::string>& arguments, std::string& server, std::string& token_file) {
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--") {
      rest.insert(rest.end(), arguments.begin() + static_cast<long>(i), arguments.end());
      break;
    }
    std::string* target = nullptr;
    std::string name = argument.substr(0, argument.find('='));
    if (name == "--server") target = &server;
    if (name == "--token-file") target = &token_file;
    if (!target) {
      rest.push_back(argument);
      continue;
    }
    if (argument.find('=') != std::string::npos) {
      *target = argument.substr(argument.find('=') + 1);
    } else {
      if (i + 1 >= arguments.size()) return name + " needs a value";
      *target = arguments[++i];
    }
  }
  arguments = rest;
  return {};
}

}  // namespace

bool uses_capture_service(const std::vector<std::string>& arguments) {
  for (const auto& argument : arguments) {
    if (argument == "--") break;
    if (argument == "--server" || argument.rfind("--server=", 0) == 0) return true;
  }
  const char* server = std::getenv("ORMELIN_SNAP_SERVER");
  return server && *server;
}

int remote_main(std::vector<std::string> arguments, int say_fd) {
  const auto say = [say_fd](const std::string& line) {
    const std::string text = "ormelin-snap: " + line + "\n";
    [[maybe_unused]] const auto written = ::write(say_fd, text.data(), text.size());
  };
  const auto usage_error = [](const std::string& error) {
    std::fprintf(stderr, "ormelin-snap: %s\nTry 'ormelin-snap --help'.\n", error.c_str());
    return 2;
  };
  Glib::init();
  Service service;
  if (const char* from_environment = std::getenv("ORMELIN_SNAP_SERVER")) service.url = from_environment;
  std::string token_file;
  if (const std::string error = take_service_options(arguments, service.url, token_file); !error.empty())
    return usage_error(error);
  while (!service.url.empty() && service.url.back() == '/') service.url.pop_back();
  const UriRef uri(g_uri_parse(service.url.c_str(), G_URI_FLAGS_NONE, nullptr));
  const bool web = uri && (g_strcmp0(g_uri_get_scheme(uri.get()), "http") == 0 ||
                           g_strcmp0(g_uri_get_scheme(uri.get()), "https") == 0);
  if (!web) return usage_error("--server takes the service's address, as in http://127.0.0.1:8480, not \"" + service.url + "\"");

  const SnapParse parsed = parse_snap_arguments(arguments);
  if (!parsed.options) return usage_error(parsed.error);
  SnapOptions options = *parsed.options;
  if (options.help) return std::fputs(snap_usage(), stdout), 0;
  if (options.version) return std::puts("ormelin-snap " ORMELIN_VERSION), 0;
  if (!token_file.empty())
    if (const std::string error = read_token_file(token_file, service.token); !error.empty()) return say(error), 2;
  std::vector<SnapTarget> targets;
  std::vector<std::string> inputs;
  if (const std::string error = load_snap_pages(options, targets, inputs); !error.empty()) return say(error), 2;
  // The same refusals as a local run's, before anything is sent.
  if (const std::string error = check_snap_outputs(options, targets, inputs); !error.empty()) return say(error), 2;

  // Each request waits for its capture: the page's own bound and its turn in the queue.
  service.session = adopt(soup_session_new_with_options("timeout", static_cast<guint>(options.timeout_seconds + 300),
                                                  "max-conns-per-host", 64, "max-conns", 64, nullptr));
  auto loop = Glib::MainLoop::create();
  int status = 1;
  {
    BatchRun job(
        options, targets,
        [&service](const SnapOptions& page, std::function<void(const PageOutcome&)> done, std::function<void()>) {
          return std::make_unique<RemoteJob>(page, service, std::move(done));
        },
        [&] { loop->quit(); }, say_fd);
    auto watch = Glib::signal_io().connect(
        [&job](Glib::IOCondition) {
          job.interrupt();
          return false;
        },
        InterruptSignals::fd(), Glib::IOCondition::IO_IN);
    job.start();
    if (InterruptSignals::received()) job.interrupt();
    loop->run();
    watch.disconnect();
    status = job.status();
  }
  return status;
}

}  // namespace ormelin
