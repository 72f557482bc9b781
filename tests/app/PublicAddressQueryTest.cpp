// The public-address query against a local address-echo server on 127.0.0.1: the request line,
// the first 32 bytes of the answer, no answer, no server, a server that never answers (the
// receive time-out), and the dialog's button putting the answer on the clipboard.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "AppGlobals.h"
#include "CConnectDialog.h"
#include "Cp932.h"
#include "FakeAppCore.h"
#include "MessageRecorder.h"
#include "PublicAddressQuery.h"
#include "Settings.h"
#include "TempDir.h"

namespace {

// Accepts one connection on 127.0.0.1, reads the request line, then answers with m_szReply
// and closes, or with bHold keeps the connection open without a word until stopped.
class CEchoServer {
public:
    CEchoServer(std::string szReply, bool bHold) : m_szReply(std::move(szReply)), m_bHold(bHold) {
        m_fdListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fdListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(m_fdListen, 1);
        socklen_t nLen = sizeof addr;
        getsockname(m_fdListen, reinterpret_cast<sockaddr*>(&addr), &nLen);
        m_nPort = ntohs(addr.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    // Setting m_bStop ends WaitReadable and the hold loop within one 50 ms poll or one 20 ms
    // sleep, so join returns quickly. The listening socket is closed only after the join, so Serve
    // never polls a descriptor that is already closed.
    ~CEchoServer() {
        m_bStop = true;
        m_thread.join();
        close(m_fdListen);
    }
    int Port() const { return m_nPort; }
    // Joining first means the serving thread has finished writing m_szRequest before it is read.
    // The thread is then replaced with an empty one so the destructor's join still has a joinable
    // thread; joining a std::thread that is not joinable throws.
    std::string Request() {
        m_thread.join();
        m_thread = std::thread([] {});
        return m_szRequest;
    }

private:
    // Polls in 50 ms slices so that a stop is noticed between slices. It returns true once the
    // descriptor is readable (for the listening socket, a pending connection) and false only after
    // a stop; a failing poll simply tries again.
    bool WaitReadable(int fd) {
        while (!m_bStop) {
            pollfd pfd{fd, POLLIN, 0};
            if (poll(&pfd, 1, 50) > 0) {
                return true;
            }
        }
        return false;
    }
    void Serve() {
        if (!WaitReadable(m_fdListen)) {
            return;
        }
        const int fd = accept4(m_fdListen, nullptr, nullptr, SOCK_CLOEXEC);
        char c;
        // Reads one byte at a time so the request ends exactly at its first '\n'. The loop also
        // ends when the client closes (read gives 0) or on a stop.
        while (WaitReadable(fd) && read(fd, &c, 1) == 1) {
            m_szRequest += c;
            if (c == '\n') {
                break;
            }
        }
        // An empty m_szReply writes nothing, so the client sees either a bare close or, with
        // bHold, silence.
        if (!m_szReply.empty()) {
            [[maybe_unused]] ssize_t n = write(fd, m_szReply.data(), m_szReply.size());
        }
        // With bHold the connection stays open and silent, so only the client's own receive
        // time-out can end its wait.
        while (m_bHold && !m_bStop) {
            usleep(20000);
        }
        // The close is what marks the end of the answer for the client.
        close(fd);
    }

    std::string m_szReply;
    bool m_bHold;
    int m_fdListen = -1;
    int m_nPort = 0;
    // Atomic because the destructor writes it on the test thread while Serve reads it on the
    // serving thread.
    std::atomic<bool> m_bStop{false};
    // Written only by the serving thread; Request reads it only after a join.
    std::string m_szRequest;
    std::thread m_thread;
};

// A loopback port with nothing listening on it.
int ClosedPort() {
    // The socket is bound to get a free loopback port from the kernel and is closed without ever
    // listening, so a connection to that port finds no listener.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t nLen = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &nLen);
    close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace

class PublicAddressQueryTest : public QObject {
    Q_OBJECT
private slots:
    // Each row holds a setting, whether it parses, and the host and port expected. Port 80 is the
    // default when no port is given. Rows that are refused still carry values, but those are never
    // compared.
    void settingNamesHostAndPort_data() {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("host alone") << "echo.example" << true << "echo.example" << 80;
        QTest::newRow("host and port") << "127.0.0.1:8080" << true << "127.0.0.1" << 8080;
        QTest::newRow("empty") << "" << false << "" << 80;
        QTest::newRow("port alone") << ":80" << false << "" << 80;
        // The port must be digits only and in 1..65535, so 0, 65536, "8x" and an empty port after
        // the colon are all refused.
        QTest::newRow("port 0") << "h:0" << false << "h" << 80;
        QTest::newRow("port too big") << "h:65536" << false << "h" << 80;
        QTest::newRow("port not a number") << "h:8x" << false << "h" << 80;
        QTest::newRow("empty port") << "h:" << false << "h" << 80;
    }
    void settingNamesHostAndPort() {
        QFETCH(QString, setting);
        QFETCH(bool, valid);
        QFETCH(QString, host);
        QFETCH(int, port);
        SAddressEchoHost parsed;
        QCOMPARE(ParseAddressEchoHost(setting.toStdString(), parsed), valid);
        // The host and port are checked only on success, because parsed may be partly filled after
        // a refusal.
        if (valid) {
            QCOMPARE(QString::fromStdString(parsed.szHost), host);
            QCOMPARE(parsed.nPort, port);
        }
    }

    void answerIsCutToItsFirst32Bytes() {
        CEchoServer server("203.0.113.7 and a lot more text after it", false);
        const std::string szText = QueryPublicAddressText({"127.0.0.1", server.Port()});
        QCOMPARE(QString::fromStdString(szText),
                 QStringLiteral("203.0.113.7 and a lot more text "));
        QCOMPARE(szText.size(), size_t(32));
        // Request is called after the query returns, when the server has already closed, so the
        // join in Request does not wait on a live exchange.
        QCOMPARE(QString::fromStdString(server.Request()),
                 QStringLiteral("GET http://127.0.0.1/ip.cgi\n"));
    }

    void shortAnswerIsTakenWhole() {
        CEchoServer server("198.51.100.1", false);
        QCOMPARE(QueryPublicAddressText({"127.0.0.1", server.Port()}), std::string("198.51.100.1"));
    }

    // The header is longer than 32 bytes, yet the body comes through whole, so the 32-byte cut is
    // not applied to the raw reply before the header is taken off. The body's trailing '\n' is
    // dropped.
    void httpAnswerShowsItsBody() {
        CEchoServer server(
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n"
            "Server: a long header line that goes well past 32 bytes\r\n\r\n"
            "203.0.113.9\n",
            false);
        QCOMPARE(QueryPublicAddressText({"127.0.0.1", server.Port()}), std::string("203.0.113.9"));
    }

    // These rows exercise the reply parsing without a socket. The header ends at a blank line
    // written with CRLF or with LF alone, a trailing CRLF is dropped, an HTTP reply with no blank
    // line shows nothing, and a plain 40-byte reply is cut to 32.
    void replyTexts_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << "198.51.100.1"
                               << "198.51.100.1";
        QTest::newRow("HTTP with CRLF") << "HTTP/1.0 200 OK\r\nA: b\r\n\r\n1.2.3.4\r\n"
                                        << "1.2.3.4";
        QTest::newRow("HTTP with LF") << "HTTP/1.0 200 OK\n\n5.6.7.8"
                                      << "5.6.7.8";
        QTest::newRow("HTTP without a body") << "HTTP/1.0 500 Oops\r\nA: b"
                                             << "";
        QTest::newRow("plain, long") << QString(40, QChar('x')) << QString(32, QChar('x'));
    }
    void replyTexts() {
        QFETCH(QString, reply);
        QFETCH(QString, shown);
        QCOMPARE(QString::fromStdString(AddressFromReply(reply.toStdString())), shown);
    }

    void noAnswerGivesAnEmptyText() {
        CEchoServer server("", false);
        QCOMPARE(QueryPublicAddressText({"127.0.0.1", server.Port()}), std::string());
    }

    // The connection is refused, and the query reports that as an empty text rather than an error.
    void noServerGivesAnEmptyText() {
        QCOMPARE(QueryPublicAddressText({"127.0.0.1", ClosedPort()}), std::string());
    }

    // The .invalid top-level domain is reserved and never resolves, so this case exercises the
    // lookup failure without needing a network.
    void unresolvableHostGivesAnEmptyText() {
        QCOMPARE(QueryPublicAddressText({"no-such-host.invalid", 80}), std::string());
    }

    // The server takes the request but never answers. The lower bound of 250 ms leaves slack under
    // the 300 passed in and shows the query really waited. The upper bound of 10 s shows the wait
    // ended by a time-out rather than hanging.
    void silentServerEndsAtTheReceiveTimeout() {
        CEchoServer server("", true);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(QueryPublicAddressText({"127.0.0.1", server.Port()}, 3000, 300), std::string());
        QVERIFY(timer.elapsed() >= 250);
        QVERIFY(timer.elapsed() < 10000);
    }

    void dialogButtonShowsAndCopiesTheAnswer() {
        CTempCwd cwd;
        // The ini file is created in the test's own temporary working directory, with a CP932
        // section name, just as a start would create it.
        g_IniFile.Init("talvane.ini", Utf8ToCp932("たるばね").c_str());
        CEchoServer server("192.0.2.44", false);
        (void)g_IniFile.WriteString("AddressEchoHost",
                                    ("127.0.0.1:" + std::to_string(server.Port())).c_str());
        g_Settings = LoadSettings(g_IniFile);  // as a start reads it
        CFakeAppCore core;
        CMessageRecorder recorder;
        CConnectDialog dialog(core, nullptr);
        dialog.show();
        auto* pButton = dialog.findChild<QPushButton*>("IDC_MY_IP");
        QCOMPARE(pButton->text(), QStringLiteral("私のIPは？"));
        QTest::mouseClick(pButton, Qt::LeftButton);
        // The button stays disabled until the answer arrives. QTRY keeps running the event loop
        // for up to 10 s, so the result can arrive from the other thread.
        QVERIFY(!pButton->isEnabled());  // the query runs off the GUI thread
        QTRY_COMPARE_WITH_TIMEOUT(recorder.m_aBoxes.size(), size_t(1), 10000);
        QVERIFY(pButton->isEnabled());
        QCOMPARE(recorder.m_aBoxes[0].eIcon, EMessageIcon::Information);
        QCOMPARE(recorder.m_aBoxes[0].szCaption, QStringLiteral("私のIPは？"));
        QCOMPARE(recorder.m_aBoxes[0].szText,
                 QStringLiteral("IP: 192.0.2.44\nクリップボードにコピーしました。"));
        QVERIFY(recorder.m_aBoxes[0].bOwned);
        // The clipboard gets the bare address, not the whole text of the box.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("192.0.2.44"));
        QVERIFY(dialog.isVisible());
    }

    // A fresh ini file has no AddressEchoHost, so the click must warn and name the key.
    void dialogButtonWithoutAHostSaysSo() {
        CTempCwd cwd;
        g_IniFile.Init("talvane.ini", Utf8ToCp932("たるばね").c_str());
        g_Settings = LoadSettings(g_IniFile);
        CFakeAppCore core;
        CMessageRecorder recorder;
        CConnectDialog dialog(core, nullptr);
        QTest::mouseClick(dialog.findChild<QPushButton*>("IDC_MY_IP"), Qt::LeftButton);
        // The count is checked right after the click, without waiting, so this path raises its box
        // before the click returns.
        QCOMPARE(recorder.m_aBoxes.size(), size_t(1));
        QCOMPARE(recorder.m_aBoxes[0].eIcon, EMessageIcon::Warning);
        QVERIFY(recorder.m_aBoxes[0].szText.contains(QStringLiteral("AddressEchoHost")));
    }
};

QTEST_MAIN(PublicAddressQueryTest)
#include "PublicAddressQueryTest.moc"
