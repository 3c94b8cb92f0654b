/*
 * Serves HTTP and WebSocket connections from one io_context, run by one thread. Accept hands each
 * new socket to an HttpConnection, which answers requests in turn or, on an accepted upgrade,
 * moves the socket into a Viewer; that one reads settings, makes frames and figures on timers and
 * writes them out. Handlers hold a shared_ptr to their object, so a connection lives as long as
 * one of its operations is pending. Since the handlers share a thread, their state needs no locks;
 * the counters in Impl are atomic because other threads may read them.
 */
#include "view/view_server.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>  // before Asio, whose awaitable.hpp uses std::exchange without it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "tool_failure.h"
#include "view/request_origin.h"
#include "view/view_files.h"
#include "view/view_messages.h"
#include "view/viewer_frames.h"

namespace tavrotool {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

constexpr char kServerName[] = "tavro view";
// Set once per request in HttpConnection::Read, so the one deadline covers waiting for the
// request, reading it and writing its answer.
constexpr std::chrono::seconds kRequestTime{30};
constexpr std::size_t kRequestHeaderBytes = 8192;
constexpr std::size_t kRequestBodyBytes = 1024;
constexpr std::size_t kViewerMessageBytes = 4096;
constexpr std::size_t kUnreadAnswers = 16;
constexpr std::chrono::milliseconds kFiguresPeriod{500};
constexpr std::chrono::seconds kViewerIdle{20};
// The browser's own policy for the page: its own files and its own WebSocket, nothing else.
constexpr char kPagePolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

using Request = http::request<http::string_body>;

}  // namespace

// State the connections share. hello, port and origin are set before the thread starts and stay as
// they are, so handlers read them without a lock and dereference origin unchecked.
class ViewServer::Impl {
 public:
  Impl(const LiveTraces& traces, const ViewServerOptions& options);
  ~Impl();

  const LiveTraces& traces;
  const ViewServerOptions options;
  std::optional<RequestOrigin> origin;
  std::string hello;
  std::atomic<std::size_t> viewers{0};
  std::atomic<std::uint64_t> framesMade{0}, framesDropped{0}, bytesSent{0};
  std::uint16_t port = 0;

  net::io_context io{1};
  tcp::acceptor acceptor{io};

 private:
  void Accept();
  std::thread thread_;
};

namespace {

class Viewer : public std::enable_shared_from_this<Viewer> {
 public:
  // A viewer counts from its handshake on, so that handshakes at once cannot pass the limit.
  Viewer(ViewServer::Impl& server, tcp::socket socket)
      : server_(server), ws_(std::move(socket)), frames_(server.traces), frameTimer_(server.io), figuresTimer_(server.io) {
    ++server_.viewers;
  }

  ~Viewer() { --server_.viewers; }

  void Start(const Request& request) {
    // Pings keep a quiet page's connection alive, and end that of a tab that no longer answers.
    websocket::stream_base::timeout timeout = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeout.idle_timeout = kViewerIdle;
    timeout.keep_alive_pings = true;
    ws_.set_option(timeout);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, kServerName); }));
    ws_.read_message_max(kViewerMessageBytes);
    ws_.auto_fragment(false);  // a message is one frame on the wire
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code error) { self->Accepted(error); });
  }

 private:
  void Accepted(beast::error_code error) {
    if (error) return;
    // The hello goes first. Apply raises the generation from 0 to 1 before SettingsMessage reads
    // it, so the page knows generation 1 before a frame of it arrives.
    texts_.push_back(server_.hello);
    frames_.Apply(ViewSettings{});
    texts_.push_back(SettingsMessage(frames_));
    ShowFigures();
    Read();
    nextFrame_ = std::chrono::steady_clock::now();
    TickFrames();
    TickFigures();
    Write();
  }

  void Read() {
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code error, std::size_t) { self->Received(error); });
  }

  void Received(beast::error_code error) {
    if (error) return Close();
    const std::string message = beast::buffers_to_string(in_.data());
    // async_read appends to the buffer; without this the next message would begin with the bytes
    // of this one.
    in_.consume(in_.size());
    if (!ws_.got_text()) {
      texts_.push_back(ErrorMessage("view settings are JSON text, not binary"));
    } else {
      try {
        // ApplySettingsMessage throws before Apply is reached, so a refused message leaves the
        // settings, the generation and the waiting frames as they are.
        frames_.Apply(ApplySettingsMessage(frames_.settings(), message, PageCount(server_.traces.lanes())));
        texts_.push_back(SettingsMessage(frames_));
      } catch (const std::invalid_argument& e) {
        texts_.push_back(ErrorMessage(e.what()));
      }
    }
    // Each message received adds an answer. Without this limit a page that sends but does not read
    // would make the queue grow without end.
    if (texts_.size() > kUnreadAnswers) return Close();
    Write();
    Read();
  }

  void TickFrames() {
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / server_.options.framesPerSecond));
    // Counting from the planned time keeps the rate even: at 30 frames per second a tick handled 5
    // ms late is still followed by one 33 ms after its planned time. After a tick handled 100 ms
    // late, now is the later of the two, so the next one comes at once and the missed ones are not
    // made up in a burst.
    nextFrame_ = std::max(nextFrame_ + period, std::chrono::steady_clock::now());
    frameTimer_.expires_at(nextFrame_);
    frameTimer_.async_wait([self = shared_from_this()](beast::error_code error) {
      // Cancelling a timer cannot recall a handler already queued to run without an error, hence
      // the test of closed_.
      if (error || self->closed_) return;
      const std::uint64_t made = self->frames_.framesMade(), dropped = self->frames_.framesDropped();
      self->frames_.MakeFrame();
      self->server_.framesMade += self->frames_.framesMade() - made;
      self->server_.framesDropped += self->frames_.framesDropped() - dropped;
      self->Write();
      self->TickFrames();
    });
  }

  void TickFigures() {
    figuresTimer_.expires_after(kFiguresPeriod);
    figuresTimer_.async_wait([self = shared_from_this()](beast::error_code error) {
      if (error || self->closed_) return;
      self->ShowFigures();
      self->Write();
      self->TickFigures();
    });
  }

  // Only the latest figures wait: older ones are of no use to a viewer that is behind.
  void ShowFigures() { figures_ = FiguresMessage(server_.traces.Status(), frames_, server_.viewers); }

  // Sends one message and goes on from its completion handler until nothing waits. Beast allows
  // one write at a time and reads out_ until that write is done, so writing_ guards both; a call
  // during a write can just return, as the handler calls again. Texts go before figures and
  // figures before frames. As Apply empties the frame queue, the settings message thus reaches the
  // page before the first frame of its generation.
  void Write() {
    if (writing_ || closed_) return;
    bool text = true;
    if (!texts_.empty()) {
      out_ = std::move(texts_.front());
      texts_.pop_front();
    } else if (figures_) {
      out_ = std::move(*figures_);
      figures_.reset();
    } else if (std::optional<std::string> frame = frames_.TakeFrame()) {
      out_ = std::move(*frame);
      text = false;
    } else {
      return;
    }
    writing_ = true;
    ws_.text(text);
    ws_.async_write(net::buffer(out_), [self = shared_from_this()](beast::error_code error, std::size_t bytes) {
      self->writing_ = false;
      if (error) return self->Close();
      self->server_.bytesSent += bytes;
      self->Write();
    });
  }

  // Closes the socket without a WebSocket close handshake. The pending operations then complete
  // and their handlers let go of the viewer, whose destructor gives its place back. Several of
  // them may fail for the same connection, so calls after the first do nothing.
  void Close() {
    if (closed_) return;
    closed_ = true;
    frameTimer_.cancel();
    figuresTimer_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  ViewServer::Impl& server_;
  websocket::stream<beast::tcp_stream> ws_;
  ViewerFrames frames_;
  net::steady_timer frameTimer_;
  net::steady_timer figuresTimer_;
  std::chrono::steady_clock::time_point nextFrame_;
  beast::flat_buffer in_;
  std::deque<std::string> texts_;
  std::optional<std::string> figures_;
  std::string out_;  // the message being written
  bool writing_ = false;
  bool closed_ = false;
};

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(ViewServer::Impl& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {}

  void Read() {
    // A parser takes a single message, so each request gets a new one. buffer_ stays, as it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(kRequestHeaderBytes);
    parser_->body_limit(kRequestBodyBytes);
    stream_.expires_after(kRequestTime);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) { self->Received(error); });
  }

 private:
  void Received(beast::error_code error) {
    // With these errors the client is gone or took too long, and no answer is tried. Other errors
    // get one, but the connection ends, since after a broken request the start of the next cannot
    // be found.
    if (error == http::error::end_of_stream || error == beast::error::timeout || error == net::error::eof ||
        error == net::error::connection_reset || error == net::error::operation_aborted)
      return Close();
    if (error) return Refuse(http::status::bad_request, "This is not an HTTP request the view understands.", false);
    Request request = parser_->release();
    const std::string_view host(request[http::field::host].data(), request[http::field::host].size());
    if (!server_.origin->HostAccepted(host))
      return Refuse(http::status::forbidden, "This server answers only to its own address.", false);
    if (websocket::is_upgrade(request)) {
      if (request.target() != "/live") return Refuse(http::status::not_found, "Not found.", false);
      const std::string_view origin(request[http::field::origin].data(), request[http::field::origin].size());
      if (!server_.origin->OriginAccepted(origin, host))
        return Refuse(http::status::forbidden, "The live view opens only from its own page.", false);
      // No other connection can come between this test and the count: the Viewer is made, and
      // counted, in this same handler.
      if (server_.viewers >= server_.options.maxViewers)
        return Refuse(http::status::service_unavailable, "Too many viewers: try again later.", false);
      // Ends the request's deadline; from here the timeouts set in Viewer::Start hold. No read
      // follows, so this object goes once the handler returns.
      stream_.expires_never();
      std::make_shared<Viewer>(server_, stream_.release_socket())->Start(request);
      return;
    }
    if (request.method() != http::verb::get) return Refuse(http::status::method_not_allowed, "Only GET.", request.keep_alive());
    const ViewFile* file = FindViewFile(std::string_view(request.target().data(), request.target().size()));
    if (file == nullptr) return Refuse(http::status::not_found, "Not found.", request.keep_alive());
    auto response = std::make_shared<http::response<http::string_body>>(http::status::ok, request.version());
    response->set(http::field::content_type, std::string(file->contentType));
    response->set(http::field::cache_control, "no-cache");
    response->set("Content-Security-Policy", kPagePolicy);
    response->set("X-Content-Type-Options", "nosniff");
    response->body().assign(file->body.begin(), file->body.end());
    Send(response, request.keep_alive());
  }

  void Refuse(http::status status, const char* text, bool keepAlive) {
    auto response = std::make_shared<http::response<http::string_body>>(status, 11);
    response->set(http::field::content_type, "text/plain; charset=utf-8");
    if (status == http::status::method_not_allowed) response->set(http::field::allow, "GET");
    response->body() = std::string(text) + "\n";
    Send(response, keepAlive);
  }

  void Send(const std::shared_ptr<http::response<http::string_body>>& response, bool keepAlive) {
    response->set(http::field::server, kServerName);
    response->keep_alive(keepAlive);
    // Sets Content-Length from the body, so it has to come after the body is filled. The handler
    // below holds the response because async_write refers to it until it is done.
    response->prepare_payload();
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response, keepAlive](beast::error_code error, std::size_t bytes) {
                        self->server_.bytesSent += bytes;
                        if (error || !keepAlive) return self->Close();
                        self->Read();
                      });
  }

  void Close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  ViewServer::Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

}  // namespace

ViewServer::Impl::Impl(const LiveTraces& traces, const ViewServerOptions& options)
    : traces(traces), options(options), hello(HelloMessage(traces, options.framesPerSecond)) {
  const std::string where = options.address + ":" + std::to_string(options.port);
  try {
    const tcp::endpoint endpoint(net::ip::make_address(options.address), options.port);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(net::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(net::socket_base::max_listen_connections);
    // With port 0 the system picks one, so the real port is read back here; origin and url()
    // depend on it.
    port = acceptor.local_endpoint().port();
  } catch (const boost::system::system_error& e) {
    throw ToolFailure("cannot serve the view on " + where + ": " + e.code().message());
  }
  origin.emplace(port, std::vector<std::string>{net::ip::host_name()});
  // Accept comes before the thread starts because run() returns at once when there is no work.
  Accept();
  thread_ = std::thread([this] { io.run(); });
}

// Stopping leaves unfinished handlers in the io_context. After the join they are destroyed
// together with io, and with them the last connections and viewers. A Viewer's destructor still
// counts down viewers, which is declared before io and so outlives it: keep that order.
ViewServer::Impl::~Impl() {
  io.stop();
  thread_.join();
}

void ViewServer::Impl::Accept() {
  acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
    if (!error) std::make_shared<HttpConnection>(*this, std::move(socket))->Read();
    if (error != net::error::operation_aborted) Accept();
  });
}

ViewServer::ViewServer(const LiveTraces& traces, const ViewServerOptions& options)
    : impl_(std::make_unique<Impl>(traces, options)) {}

ViewServer::~ViewServer() = default;

std::uint16_t ViewServer::port() const { return impl_->port; }

std::string ViewServer::url() const {
  // An IPv6 address goes in brackets, so that its colons are not taken for the one before the
  // port.
  const bool v6 = impl_->options.address.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + impl_->options.address + "]" : impl_->options.address) + ":" +
         std::to_string(impl_->port) + "/";
}

std::size_t ViewServer::viewers() const { return impl_->viewers; }

ViewerTotals ViewServer::totals() const { return {impl_->framesMade, impl_->framesDropped, impl_->bytesSent}; }

}  // namespace tavrotool
