// The hand-over channel: where its socket lives, who may use it, and what it
// takes from those who may.
#include "app/SingleInstance.h"

#include "platform/Log.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;

// Creates the application at most once per process; later calls see QCoreApplication::instance()
// and do nothing. argc and argv are static because the application keeps referring to them for its
// whole life.
void EnsureApp() {
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QApplication(argc, argv);
}

// Runs this thread's event loop for `ms` milliseconds, so the server's socket and timer work,
// which lives in this thread, actually happens; each round waits at most 10 ms for events.
void Pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Sets an environment variable for the life of the object (unset: no value).
class TScopedEnv {
public:
    // The old value is saved only when the variable was set, so the destructor can tell "unset"
    // from "set to empty" and restore exactly what was there.
    TScopedEnv(const char* name, const std::optional<QByteArray>& value) : FName(name) {
        if (qEnvironmentVariableIsSet(name)) FOld = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~TScopedEnv() {
        if (FOld)
            qputenv(FName, *FOld);
        else
            qunsetenv(FName);
    }

private:
    // Kept as a pointer, not copied; every caller passes a string literal, which outlives the
    // object.
    const char* FName;
    std::optional<QByteArray> FOld;
};

// Substring match over every line still held; callers clear the history first so that lines from
// earlier steps cannot match.
bool LogHas(const std::string& text) {
    for (const auto& line : LogHistory())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// A running copy in a private runtime folder of this test, and what reached it.
class Channel : public ::testing::Test {
protected:
    // XDG_RUNTIME_DIR must point at Folder before the server is built, so that its socket lands in
    // this test's own folder. Clock starts only after Listen and the connection are in place, and
    // the log is cleared last so that it holds only what the test body causes.
    void SetUp() override {
        EnsureApp();
        Runtime = std::make_unique<TScopedEnv>("XDG_RUNTIME_DIR", Folder.path().toUtf8());
        Server = std::make_unique<TSingleInstance>("WavoryChannelTest");
        ASSERT_TRUE(Server->Listen()) << Server->ErrorText().toStdString();
        QObject::connect(Server.get(), &TSingleInstance::OtherInstance,
                         [this](const QStringList& p) {
                             Received.push_back(p);
                             ReceivedAtMs.push_back(Clock.elapsed());
                         });
        Clock.start();
        ClearLogHistory();
    }
    // Undoes SetUp in reverse order: the server goes before the variable it was built under is
    // restored.
    void TearDown() override {
        Server.reset();
        Runtime.reset();
    }
    // A raw client: it sends what it is given, as an attacker would.
    std::unique_ptr<QLocalSocket> Connect() {
        // EXPECT rather than ASSERT, since gtest's ASSERT only works in functions returning void;
        // the socket is returned even when it failed to connect.
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(Server->ServerName());
        EXPECT_TRUE(socket->waitForConnected(1000));
        return socket;
    }
    // Pumps until the server closed `socket`; the time that took, or -1.
    qint64 TimeUntilDropped(QLocalSocket& socket, int limitMs) {
        // Polls in 10 ms steps, so the time returned is accurate only to about 10 ms.
        // waitForReadyRead(0) lets the socket notice the server's close without blocking.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < limitMs) {
            Pump(10);
            socket.waitForReadyRead(0);
            if (socket.state() == QLocalSocket::UnconnectedState) return t.elapsed();
        }
        return -1;
    }

    // Declared before Runtime and Server, so by member destruction order it outlives both.
    QTemporaryDir Folder;  // mode 700, this user's
    std::unique_ptr<TScopedEnv> Runtime;
    std::unique_ptr<TSingleInstance> Server;
    std::vector<QStringList> Received;
    // When each was taken, on Clock.
    std::vector<qint64> ReceivedAtMs;
    QElapsedTimer Clock;
};

}  // namespace

TEST(ChannelFolder, OnlyAPrivateFolderOfThisUserIsUsed) {
    EnsureApp();
    QTemporaryDir base;
    const TScopedEnv tmp("TMPDIR", base.path().toUtf8());
    const QString runtime = base.filePath("runtime");
    // The fallback is looked for under TMPDIR, which this test points at `base`, named with this
    // user's id.
    const QString fallback = base.filePath("wavory-" + QString::number(getuid()));
    ASSERT_TRUE(QDir().mkpath(runtime));
    struct Case {
        const char* what;
        mode_t runtimeMode;     // 0: XDG_RUNTIME_DIR unset
        int fallbackState;      // 0 absent, 1 another user's, 2 open to others, 3 a link to a private folder
        QString expected;       // empty: no channel
        const char* reason;
    } cases[] = {
        {"private runtime folder", 0700, 0, runtime, ""},
        {"no runtime folder: one of our own is made", 0, 0, fallback, ""},
        {"runtime folder open to others", 0755, 0, fallback, ""},
        {"the fallback belongs to another user", 0, 1, {}, "belongs to user id 65534"},
        {"the fallback is open to others", 0, 2, {}, "other users may enter it"},
        {"the fallback is a link", 0, 3, {}, "it is not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts with no fallback: removeRecursively clears a folder, QFile::remove
        // clears a link left by case 3.
        QDir(fallback).removeRecursively();
        QFile::remove(fallback);
        if (c.fallbackState == 1 || c.fallbackState == 2) {
            ASSERT_EQ(mkdir(QFile::encodeName(fallback).constData(), 0700), 0);
            // mkdir's mode is narrowed by the umask, so chmod sets the exact mode the case needs,
            // 0777 for "open to others".
            chmod(QFile::encodeName(fallback).constData(), c.fallbackState == 2 ? 0777 : 0700);
            // Without root the chown fails and GTEST_SKIP ends the whole test, not just this case,
            // so later cases do not run.
            if (c.fallbackState == 1 && chown(QFile::encodeName(fallback).constData(), kNobody, kNobody) != 0)
                GTEST_SKIP() << "changing a folder's owner needs root";
        }
        if (c.fallbackState == 3) {
            ASSERT_TRUE(QFile::link(runtime, fallback));
        }
        // A runtimeMode of 0 leaves the folder at 0700 but unsets the variable, so only the
        // fallback can be chosen.
        chmod(QFile::encodeName(runtime).constData(), c.runtimeMode ? c.runtimeMode : 0700);
        const TScopedEnv xdg("XDG_RUNTIME_DIR",
                             c.runtimeMode ? std::optional<QByteArray>(runtime.toUtf8()) : std::nullopt);
        QString reason;
        EXPECT_EQ(PrivateRuntimeFolder(&reason), c.expected);
        EXPECT_TRUE(reason.contains(c.reason)) << reason.toStdString();
        if (!c.expected.isEmpty()) {
            struct stat st{};
            // lstat, not stat: a link is not followed, so the chosen path itself must be a real
            // 0700 folder owned by this user.
            ASSERT_EQ(lstat(QFile::encodeName(c.expected).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            EXPECT_EQ(st.st_uid, getuid());
        } else {
            // With no usable folder, every entry point fails the same way, and ErrorText carries
            // the reason PrivateRuntimeFolder gave.
            TSingleInstance instance("WavoryChannelTest");
            EXPECT_TRUE(instance.ServerName().isEmpty());
            EXPECT_FALSE(instance.ForwardToRunningCopy({"x.wav"}, 100));
            EXPECT_FALSE(instance.Listen());
            EXPECT_TRUE(instance.ErrorText().contains(c.reason)) << instance.ErrorText().toStdString();
        }
    }
    QFile::remove(fallback);
}

TEST_F(Channel, OversizedMalformedAndSilentConnectionsAreDroppedAndTheLargestAllowedMessagePasses) {
    // A name as long as a message may carry arrives whole.
    const QString longName = "/" + QString(TSingleInstance::MaxMessageBytes / 2 - 40, 'n') + ".wav";
    const QByteArray largest = TSingleInstance::EncodeMessage({longName});
    // The first 4 bytes of an encoded message are its length header, as in the "00000003" case
    // below, so only the body is held to the limit.
    ASSERT_LE(largest.size() - 4, TSingleInstance::MaxMessageBytes);
    auto fine = Connect();
    fine->write(largest);
    fine->flush();
    // A good message also ends with the server closing the connection, so a drop within 1 s is
    // expected here too.
    EXPECT_GE(TimeUntilDropped(*fine, 1000), 0);
    Pump(50);
    ASSERT_EQ(Received.size(), 1u);
    EXPECT_EQ(Received[0], QStringList{longName});

    struct Case {
        const char* what;
        QByteArray bytes;
        const char* logged;
        int atLeastMs;
    } cases[] = {
        {"announces more than the limit", [] {
             // A header announcing MaxMessageBytes + 1 must be refused on the header alone, hence
             // an atLeastMs of 0, before the 1000 bytes that follow are read.
             QByteArray b(4, '\0');
             qToBigEndian(static_cast<quint32>(TSingleInstance::MaxMessageBytes + 1), b.data());
             return b + QByteArray(1000, 'x');
         }(), "dropped an oversized message", 0},
        {"not a list of names", QByteArray::fromHex("00000003") + "abc", "dropped a malformed message", 0},
        {"says nothing", {}, "dropped a silent connection", TSingleInstance::IdleTimeoutMs - 100},
        {"stops halfway", TSingleInstance::EncodeMessage({"/a.wav"}).left(9), "dropped a silent connection",
         TSingleInstance::IdleTimeoutMs - 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearLogHistory();
        Pump(1100);  // past the log's pace for drops
        auto socket = Connect();
        if (!c.bytes.isEmpty()) {
            socket->write(c.bytes);
            socket->flush();
        }
        // The limit exceeds IdleTimeoutMs so that silent connections have time to be timed out.
        const qint64 took = TimeUntilDropped(*socket, TSingleInstance::IdleTimeoutMs + 1500);
        EXPECT_GE(took, c.atLeastMs);
        EXPECT_TRUE(LogHas(c.logged));
    }
    // Only the largest good message reached OtherInstance; none of the bad ones did.
    EXPECT_EQ(Received.size(), 1u);
}

// A second copy hands over every name it was given in one message; names too many
// for one message are not cut short but refused, and the second copy says so.
TEST_F(Channel, AllNamesGoOverInOneMessageOrNoneWithTheReason) {
    QStringList album;
    for (int i = 0; i < 50; ++i) album << QString("/music/album/%1 track.flac").arg(i, 2, 10, QChar('0'));
    TSingleInstance copy("WavoryChannelTest");
    EXPECT_TRUE(copy.ForwardToRunningCopy(album));
    EXPECT_TRUE(copy.ErrorText().isEmpty());
    Pump(100);
    ASSERT_EQ(Received.size(), 1u);
    EXPECT_EQ(Received[0], album);

    QStringList everything;
    for (int i = 0; i < 2000; ++i) everything << QString("/music/all/%1 a song with a long name.mp3").arg(i);
    // Waits out the hand-over interval so that the refusal below is not down to pacing.
    Pump(TSingleInstance::MinHandOverIntervalMs);
    // The running copy was reached, so this still returns true; the refusal appears only in
    // ErrorText.
    EXPECT_TRUE(copy.ForwardToRunningCopy(everything));
    EXPECT_TRUE(copy.ErrorText().contains("too many names to hand over")) << copy.ErrorText().toStdString();
    Pump(TSingleInstance::MinHandOverIntervalMs + 100);
    EXPECT_EQ(Received.size(), 1u);
}

TEST_F(Channel, ABurstOfHandOversIsTakenAFewTimesASecondAndTheLastOneWins) {
    // 1000 second copies, one after the other as fast as they can.
    std::unique_ptr<QThread> copies(QThread::create([] {
        // Each hand-over runs after the previous one returns, with up to 2000 ms to finish.
        TSingleInstance copy("WavoryChannelTest");
        for (int i = 0; i < 1000; ++i) copy.ForwardToRunningCopy({QString("/music/%1.wav").arg(i)}, 2000);
    }));
    copies->start();
    while (!copies->isFinished()) Pump(5);
    // One more interval lets the last message, held by the pacing, be delivered.
    Pump(TSingleInstance::MinHandOverIntervalMs + 100);
    ASSERT_FALSE(Received.empty());
    EXPECT_EQ(Received.back(), QStringList{"/music/999.wav"});
    // However slowly the messages arrive, the window takes them a hand-over interval apart.
    EXPECT_LT(Received.size(), 100u);
    // The 1 ms allowance covers the millisecond rounding of two elapsed() readings.
    for (std::size_t i = 1; i < ReceivedAtMs.size(); ++i)
        EXPECT_GE(ReceivedAtMs[i] - ReceivedAtMs[i - 1], TSingleInstance::MinHandOverIntervalMs - 1) << i;
}

TEST_F(Channel, ACopyOfAnotherUserCanNeitherReachNorBeReached) {
#ifndef WAVORY_PEER_EXECUTABLE
    GTEST_SKIP();
#else
    if (geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty())
        GTEST_SKIP() << "needs root and setpriv to run a process as another user";
    // setpriv sets the real and effective user and group ids to 65534 and drops supplementary
    // groups before running the peer; offscreen means no display is needed.
    auto asNobody = [](const QStringList& args, const QString& runtime, const QString& tmp) {
        auto* p = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.insert("TMPDIR", tmp);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p->setProcessEnvironment(env);
        p->setWorkingDirectory("/");
        p->start("setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", WAVORY_PEER_EXECUTABLE} + args);
        return std::unique_ptr<QProcess>(p);
    };

    QTemporaryDir theirs;  // their private folder
    // The folder is handed to the other user, so that their copy may serve from it.
    ASSERT_EQ(chown(QFile::encodeName(theirs.path()).constData(), kNobody, kNobody), 0);

    // Another user's copy does not reach ours: our folder is not theirs to use.
    auto sender = asNobody({"send", "/tmp/theirs.wav"}, Folder.path(), theirs.path());
    ASSERT_TRUE(sender->waitForFinished(10000));
    EXPECT_EQ(sender->readAllStandardOutput().trimmed(), "NONE");
    Pump(TSingleInstance::MinHandOverIntervalMs);
    EXPECT_TRUE(Received.empty());

    // Their running copy, reached anyway (root passes any folder; here through a link
    // in our own folder): our copy hands it nothing, and theirs refuses the connection.
    auto server = asNobody({"serve", "4000"}, theirs.path(), theirs.path());
    ASSERT_TRUE(server->waitForReadyRead(10000));
    const QByteArray listening = server->readLine().trimmed();
    ASSERT_TRUE(listening.startsWith("LISTENING ")) << listening.toStdString();
    // mid(10) strips "LISTENING " to leave the socket path.
    const QString path = QString::fromUtf8(listening.mid(10));
    QTemporaryDir ours;
    // A link inside a folder of ours, so that our copy's lookup of "WavoryPeerTest" leads to their
    // socket.
    ASSERT_TRUE(QFile::link(path, ours.filePath("WavoryPeerTest")));
    {
        const TScopedEnv xdg("XDG_RUNTIME_DIR", ours.path().toUtf8());
        TSingleInstance copy("WavoryPeerTest");
        EXPECT_FALSE(copy.ForwardToRunningCopy({"/tmp/ours.wav"}, 1000));
    }
    // A raw client skips our copy's own check, so this exercises the serving side's check; it logs
    // user id 0 because the test runs as root.
    QLocalSocket raw;
    raw.connectToServer(path);
    ASSERT_TRUE(raw.waitForConnected(1000));
    raw.write(TSingleInstance::EncodeMessage({"/tmp/forced.wav"}));
    raw.waitForBytesWritten(1000);
    // The peer ends by itself once its 4000 ms timer fires.
    ASSERT_TRUE(server->waitForFinished(10000));
    const QString output = QString::fromUtf8(server->readAllStandardOutput());
    EXPECT_TRUE(output.contains("LOG Hand-over channel: refused a connection from user id 0")) << output.toStdString();
    EXPECT_FALSE(output.contains("RECEIVED")) << output.toStdString();
#endif
}
