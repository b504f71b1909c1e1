// The display check against real displays: Xvfb for one that works, a display number nothing
// serves for one that does not, and a listening socket for a Wayland compositor.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QTest>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "display_check.h"
#include "temp_dir.h"
#include "virtual_display.h"

namespace flash_migration::testing {
namespace {

// The environment that decides which display Qt would use.
const char* const kDisplayVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR",
                                         "XDG_SESSION_TYPE", "QT_QPA_PLATFORM"};

// A socket that accepts connections, as a Wayland compositor's does.
class ListeningSocket {
 public:
  // bind() creates the socket file at the path. Once listen() has succeeded, the kernel completes
  // connections by itself, up to the backlog, so a client can connect although nothing here calls
  // accept().
  explicit ListeningSocket(const std::string& path) : fd_(socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the zeroed structure then supplies the
    // terminating null.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, 4) != 0)
      qFatal("cannot listen on %s", path.c_str());
  }
  ~ListeningSocket() { close(fd_); }

 private:
  int fd_;
};

}  // namespace

// The X server, the runtime directory and the listening socket are made once and shared by the
// rows of missing_display. The environment belongs to the whole process, so each test sets it up
// for itself and cleanup() puts it back.
class DisplayCheckTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<VirtualDisplay> x_;
  // Stands in for XDG_RUNTIME_DIR. It holds the socket "wayland-up"; "wayland-gone" and
  // "wayland-0" are never created by this test, so connecting to them has to fail.
  std::unique_ptr<TempDir> runtime_;
  std::unique_ptr<ListeningSocket> compositor_;
  // Parallel to kDisplayVariables, index by index; nullopt means the variable was unset, which
  // differs from set but empty.
  std::vector<std::optional<std::string>> saved_;

  // Fills in the names known only at run time, so "DISPLAY=@X@" becomes "DISPLAY=" and the name of
  // x_. Needs x_ and runtime_ to exist. A row's argument and its expected message are expanded by
  // separate calls, so unserved_x_display() has to return the same name in both.
  std::string expand(const QString& text) const {
    std::string s = text.toStdString();
    const std::pair<std::string, std::string> names[] = {
        {"@X@", x_->name()},
        {"@NO_X@", unserved_x_display()},
        {"@RUNTIME@", runtime_->path()},
    };
    for (const auto& [from, to] : names) {
      // Searches from the start after each replacement, which ends only as long as no value
      // contains its own placeholder.
      for (auto at = s.find(from); at != std::string::npos; at = s.find(from))
        s.replace(at, from.size(), to);
    }
    return s;
  }

 private Q_SLOTS:
  void initTestCase() {
    x_ = std::make_unique<VirtualDisplay>();
    runtime_ = std::make_unique<TempDir>();
    compositor_ = std::make_unique<ListeningSocket>(runtime_->at("wayland-up"));
    for (const char* name : kDisplayVariables) {
      const char* value = std::getenv(name);
      // Copied into a string, because the pointer from getenv() may not survive later calls of
      // setenv() or unsetenv().
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  // QTest calls this after each test and each data row, also after a failed one, so a row's
  // variables do not leak into the next.
  void cleanup() {
    for (std::size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i])
        setenv(kDisplayVariables[i], saved_[i]->c_str(), 1);
      else
        unsetenv(kDisplayVariables[i]);
    }
  }
  void cleanupTestCase() {
    // The socket closes while its directory still exists; runtime_ goes later, with the test
    // object.
    compositor_.reset();
    x_.reset();
  }

  void missing_display_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("env");  // NAME=value; the others of kDisplayVariables unset
    QTest::addColumn<QString>("problem");  // empty: none

    QTest::newRow("nothing set") << QStringList{} << QStringList{} << "DISPLAY is not set";
    QTest::newRow("an X display") << QStringList{} << QStringList{"DISPLAY=@X@"} << "";
    QTest::newRow("an X display that nothing serves")
        << QStringList{} << QStringList{"DISPLAY=@NO_X@"}
        << "the X display \"@NO_X@\" cannot be opened";
    // DISPLAY names a working server, so only a check that prefers the argument can report this
    // problem.
    QTest::newRow("the -display argument goes before DISPLAY")
        << QStringList{"-display", "@NO_X@"} << QStringList{"DISPLAY=@X@"}
        << "the X display \"@NO_X@\" cannot be opened";
    QTest::newRow("a Wayland compositor")
        << QStringList{} << QStringList{"WAYLAND_DISPLAY=wayland-up", "XDG_RUNTIME_DIR=@RUNTIME@"}
        << "";
    // A full path needs no XDG_RUNTIME_DIR, which stays unset here.
    QTest::newRow("a Wayland socket by its path")
        << QStringList{} << QStringList{"WAYLAND_DISPLAY=@RUNTIME@/wayland-up"} << "";
    QTest::newRow("no Wayland compositor, then X")
        << QStringList{}
        << QStringList{"WAYLAND_DISPLAY=wayland-gone", "XDG_RUNTIME_DIR=@RUNTIME@", "DISPLAY=@X@"}
        << "";
    // With both tried and failed, the message names both problems, Wayland first, joined by a
    // semicolon.
    QTest::newRow("no Wayland compositor and no X")
        << QStringList{} << QStringList{"WAYLAND_DISPLAY=wayland-gone", "XDG_RUNTIME_DIR=@RUNTIME@"}
        << "the Wayland display \"wayland-gone\" cannot be reached; DISPLAY is not set";
    // WAYLAND_DISPLAY is unset; the session type alone makes the check try Wayland, under the
    // default name wayland-0.
    QTest::newRow("a Wayland session without a compositor")
        << QStringList{} << QStringList{"XDG_SESSION_TYPE=wayland", "XDG_RUNTIME_DIR=@RUNTIME@"}
        << "the Wayland display \"wayland-0\" cannot be reached; DISPLAY is not set";
    QTest::newRow("X chosen, though Wayland is up")
        << QStringList{}
        << QStringList{"QT_QPA_PLATFORM=xcb", "WAYLAND_DISPLAY=wayland-up",
                       "XDG_RUNTIME_DIR=@RUNTIME@"}
        << "DISPLAY is not set";
    // Only the part before the colon names the platform; the rest is options for it.
    QTest::newRow("X chosen with options")
        << QStringList{} << QStringList{"QT_QPA_PLATFORM=xcb:nograb", "DISPLAY=@X@"} << "";
    QTest::newRow("a platform without a display is Qt's to start")
        << QStringList{} << QStringList{"QT_QPA_PLATFORM=offscreen"} << "";
    // If the variable won, xcb without DISPLAY would be a problem, so the empty result shows that
    // the argument was used.
    QTest::newRow("the -platform argument goes before QT_QPA_PLATFORM")
        << QStringList{"-platform", "offscreen"} << QStringList{"QT_QPA_PLATFORM=xcb"} << "";
    QTest::newRow("--platform too")
        << QStringList{"--platform", "xcb"} << QStringList{"QT_QPA_PLATFORM=offscreen"}
        << "DISPLAY is not set";
  }

  void missing_display() {
    QFETCH(QStringList, args);
    QFETCH(QStringList, env);
    QFETCH(QString, problem);
    // Starts from none of the variables set, so a row depends only on what it lists and not on the
    // desktop the test runs from.
    for (const char* name : kDisplayVariables) unsetenv(name);
    for (const QString& entry : env) {
      const std::string set = expand(entry);
      // Splits at the first equals sign, so a value may contain further ones.
      const auto eq = set.find('=');
      setenv(set.substr(0, eq).c_str(), set.substr(eq + 1).c_str(), 1);
    }
    std::vector<std::string> arg_texts = {"flash_migration_gui"};
    for (const QString& arg : args) arg_texts.push_back(expand(arg));
    // The pointers lead into the strings of arg_texts, so they are taken only once that vector is
    // complete; growing it could move the strings. The closing null is not counted in the argument
    // count.
    std::vector<char*> argv;
    for (std::string& a : arg_texts) argv.push_back(a.data());
    argv.push_back(nullptr);

    const std::optional<std::string> found =
        flash_migration::gui::missing_display(static_cast<int>(arg_texts.size()), argv.data());
    QCOMPARE(QString::fromStdString(found.value_or("")), QString::fromStdString(expand(problem)));
    // An empty string and nullopt look alike in the comparison above. This tells them apart: there
    // has to be a value exactly when the row expects a problem.
    QVERIFY(found.has_value() != problem.isEmpty());
  }

  // A server that ends as it would reset, once its last client has left: it stays up while the
  // check's connection is held, and ends soon after it is let go.
  void the_check_holds_the_display_until_let_go() {
    // A server of its own, since this one ends with its last client, while x_ has to outlive all
    // the rows.
    VirtualDisplay x(LastClientLeaves::kTerminates);
    for (const char* name : kDisplayVariables) unsetenv(name);
    setenv("DISPLAY", x.name().c_str(), 1);
    char program[] = "flash_migration_gui";
    char* argv[] = {program, nullptr};
    flash_migration::gui::DisplayHold hold;
    // With a hold passed in, the check hands over its open connection instead of ending it, and
    // the hold becomes non-null.
    QCOMPARE(flash_migration::gui::missing_display(1, argv, &hold), std::nullopt);
    QVERIFY(hold != nullptr);
    QVERIFY2(!x.ended_within(std::chrono::milliseconds(500)),
             "the server reset while the check held its connection");
    // This was the server's only client, so letting it go is what makes the server end.
    hold.reset();
    QVERIFY2(x.ended_within(std::chrono::seconds(30)),
             "the server did not end once its last client left");
  }
};

}  // namespace flash_migration::testing

// Without a GUI application the test itself connects to no display, so the variables it changes
// affect only the check.
QTEST_GUILESS_MAIN(flash_migration::testing::DisplayCheckTest)
#include "display_check_test.moc"
