/*
 * Covers the steps around start-up: reading the command-line switches, raising the open-file limit
 * and putting a listener into service. The switch tests build an argument list like main's, the
 * limit test changes this process's real limit, and the serving tests use a real runtime and a
 * loopback socket.
 */
#include "nalvo_desktop/src/main/startup.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <string>
#include <vector>

namespace nalvo_desktop {
namespace {

// The pointers refer to the strings in `args`, which live until the call returns. No null pointer
// follows the last argument, so the list's size alone marks its end.
bool headless(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  return headless_requested(argv);
}

TEST(HeadlessSwitch, OnlyTheExactArgumentAnywhereCounts) {
  EXPECT_TRUE(headless({"nalvo", "--headless"}));
  EXPECT_TRUE(headless({"nalvo", "x", "--headless"}));
  EXPECT_TRUE(headless({"nalvo", "--headless", "--headless"}));
  EXPECT_TRUE(headless({"--headless"}));  // the program path is compared too

  EXPECT_FALSE(headless({"nalvo"}));
  EXPECT_FALSE(headless({"nalvo", "--Headless"}));
  EXPECT_FALSE(headless({"nalvo", "-headless"}));
  EXPECT_FALSE(headless({"nalvo", "--headless=1"}));
  EXPECT_FALSE(headless({"nalvo", "--headless "}));
  EXPECT_FALSE(headless({"nalvo", "headless"}));
}

TEST(HelpSwitch, OnlyTheExactArgumentsAfterTheProgramPathCount) {
  auto help = [](std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return help_requested(argv);
  };
  EXPECT_TRUE(help({"nalvo", "--help"}));
  EXPECT_TRUE(help({"nalvo", "-h"}));
  EXPECT_TRUE(help({"nalvo", "--headless", "--help"}));
  EXPECT_FALSE(help({"--help"}));  // a program path that happens to read "--help"
  EXPECT_FALSE(help({"nalvo"}));
  EXPECT_FALSE(help({"nalvo", "--HELP"}));
  EXPECT_FALSE(help({"nalvo", "help"}));
  EXPECT_FALSE(help({"nalvo", "--help=1"}));
  // An empty list has no program path to skip and must still be handled.
  EXPECT_FALSE(help({}));
}

TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  // The test lowers the soft limit to 256, so the hard limit has to be finite and above that for a
  // raise to show.
  if (before.rlim_max == RLIM_INFINITY || before.rlim_max <= 256) GTEST_SKIP() << "no finite hard limit to raise to";
  // Only the soft value changes; an unprivileged process could not raise a lowered hard limit
  // again.
  const rlimit lowered{256, before.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

  EXPECT_EQ(raise_open_file_limit(), before.rlim_max);
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(after.rlim_max, before.rlim_max);
  EXPECT_EQ(raise_open_file_limit(), before.rlim_max);  // already raised: unchanged
}

platform::http::Handler hello() {
  return [](platform::http::Request) -> boost::asio::awaitable<platform::http::Response> {
    co_return platform::http::Response::text(platform::http::Status::ok, "hello");
  };
}

// The step of start-up that decides between serving and exit 1: a listener
// that cannot be registered is reported, never left behind serving nothing.
TEST(StartServing, AListenerThatCannotBeRegisteredIsAnError) {
  // start_serving returns an error that is true on failure. This acceptor has no open socket
  // behind it, so there is nothing to register.
  platform::runtime::Runtime runtime(1);
  portun::server::tcp::acceptor never_opened(runtime.io());
  EXPECT_TRUE(start_serving(runtime, never_opened, hello()));
}

TEST(StartServing, ARegisteredListenerServes) {
  namespace asio = boost::asio;
  using portun::server::tcp;
  platform::runtime::Runtime runtime(1);
  // Port 0 lets the system choose a free port, which is read back for the client to connect to.
  tcp::acceptor acceptor(runtime.io(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const auto port = acceptor.local_endpoint().port();
  ASSERT_FALSE(start_serving(runtime, acceptor, hello()));

  // The client has its own io_context and uses blocking calls, so the reply can only come if the
  // runtime serves without help from this thread.
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  // "Connection: close" makes the server end the connection after its reply; without it the read
  // below would keep waiting.
  asio::write(socket, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
  std::string reply;
  boost::system::error_code ec;
  // This read goes on until an error, here normally the end of the stream. Passing `ec` keeps that
  // expected end from being thrown.
  asio::read(socket, asio::dynamic_buffer(reply), ec);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK")) << reply;
  EXPECT_TRUE(reply.ends_with("hello")) << reply;
}

}  // namespace
}  // namespace nalvo_desktop
