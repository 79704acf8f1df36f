/*
 * Starts the qxsim binary in "fep" mode with scripted options, reads the listening port from its
 * first stdout line, and talks to it over loopback with hand-built frames. Program owns the child
 * and its stdout pipe. FirstLine must come first to learn the port. EndWith reaps the child and
 * reports its exit code. The tests check the answer bytes by telegram offset, the record file
 * written at exit, and exit code 2 with no output line for rejected options.
 */
#include "tests/fixtures/TestEnv.h"
#include "tests/tools/sim/RawClient.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using qx::test::FepFrameOf;
using qx::test::RawClient;

// qxsim started with a pipe on its stdout.
struct Program
{
    // Stays -1 when posix_spawn fails, which is why the tests assert pid > 0 before use.
    pid_t pid = -1;
    int out = -1;

    explicit Program(const std::vector<std::string>& args)
    {
        int fds[2];
        // On failure both pid and out stay -1, so the destructor does nothing.
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The write end becomes the child's stdout; a dup2 action leaves the new descriptor
        // without close-on-exec, so only the O_CLOEXEC originals close at exec.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        std::vector<std::string> all{QXSIM_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, QXSIM_PATH, &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent must drop its write end, or a read would never see end of file after the
        // child exits and FirstLine would wait out its timeout.
        close(fds[1]);
        out = fds[0];
    }
    ~Program()
    {
        if (pid > 0) {
            // Only a child not yet reaped by EndWith is killed here.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0)
            close(out);
    }

    // Reads one byte at a time so nothing past the newline is consumed, waiting up to 10 s per
    // byte; end of file, a timeout or '\n' ends it, so a child that exits without printing yields
    // "", as the bad-option rows expect.
    std::string FirstLine()
    {
        std::string line;
        char c;
        pollfd p{out, POLLIN, 0};
        while (poll(&p, 1, 10000) == 1 && read(out, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }

    // Sends the signal and returns the exit status (-1 when it did not end normally).
    int EndWith(int signal)
    {
        kill(pid, signal);
        int status = 0;
        // Up to 400 polls of 25 ms, about 10 s; signal 0 delivers nothing, so EndWith(0) only
        // waits for a child that ends on its own.
        for (int i = 0; i < 400; ++i) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                // Marks the child reaped so the destructor does not kill or wait on it again.
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(25000);
        }
        return -1;
    }
};

uint16_t PortOf(const std::string& line)
{
    const std::string prefix = "listening 127.0.0.1:";
    if (line.rfind(prefix, 0) != 0)
        return 0;
    return static_cast<uint16_t>(std::stoi(line.substr(prefix.size())));
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(QxsimFep, PrintsItsPortAnswersAsScriptedAndRecords)
{
    std::string record = qx::test::Root() + "/fep-record.txt";
    std::string answerFile = qx::test::Root() + "/answer-8060.bin";
    std::string answer8060 = "8060 key answer\r";
    // The temporary stream is flushed and closed at the end of this statement, before qxsim starts
    // and reads the file.
    std::ofstream(answerFile, std::ios::binary) << answer8060;

    Program sim({"fep", "--reply", "9010=8001", "--fault", "9020=close", "--answer", "8060=" + answerFile, "--emv",
                 "1050=off", "--record", record});
    ASSERT_GT(sim.pid, 0);
    uint16_t port = PortOf(sim.FirstLine());
    ASSERT_NE(port, 0);

    // Telegram: 4-character code, 10 characters, 12 characters, CR.
    std::string request = std::string("9010") + "1234567890" + "000000000001" + "\r";
    // 4 + 10 + 12 + 70 puts the scripted reply at telegram offset 96; 99 blanks and the CR bring
    // the answer to 200 bytes.
    std::string answer = std::string("9010") + "1234567890" + "000000000001" + std::string(70, ' ') + "8001" +
                         std::string(99, ' ') + "\r";
    {
        RawClient client(port);
        ASSERT_TRUE(client.Send(FepFrameOf(request)));
        EXPECT_EQ(client.Read(4096), FepFrameOf(answer));
    }
    {
        // a credit answer (1115 bytes) without EMV data: EMV_FCDO at 202 "N", EMV_REPLY at 714 blank
        RawClient client(port);
        ASSERT_TRUE(client.Send(FepFrameOf("1050" + request.substr(4))));
        const std::string frame = client.Read(4096);
        // Frame offsets are 20 + telegram offset because FepFrameOf puts a 20-byte head before the
        // telegram and one ETX after it.
        ASSERT_EQ(frame.size(), 1115u + 21u);
        // Code 1050 has no --reply option, so the reply field is expected as "0000".
        EXPECT_EQ(frame.substr(20 + 96, 4), "0000");
        EXPECT_EQ(frame.substr(20 + 202, 1), "N");
        EXPECT_EQ(frame.substr(20 + 714, 400), std::string(400, ' '));
    }
    {
        RawClient client(port);
        ASSERT_TRUE(client.Send(FepFrameOf("8060\r")));
        EXPECT_EQ(client.Read(4096), FepFrameOf(answer8060));
    }
    {
        RawClient client(port);
        ASSERT_TRUE(client.Send(FepFrameOf("9020\r")));
        // The close fault for 9020 drops the connection without an answer.
        EXPECT_TRUE(client.ClosedByPeer());
    }
    {
        RawClient client(port);
        // The literal is split so the hex escape ends after "02"; written as one, the escape would
        // also swallow the following hex digits. The length field is deliberately not four digits.
        ASSERT_TRUE(client.Send("\x02"
                                "00x1"));
        // The half-close lets the server see the end at once; the Read result is ignored and only
        // waits for the server to finish.
        client.EndSend();
        client.Read(4096);
    }
    EXPECT_EQ(sim.EndWith(SIGTERM), 0);

    // Record lines: sequence number, ok or bad, reason or "-", then the bytes with CR as \x0d. Ok
    // lines hold only the telegram; the bad line holds the raw bytes received, STX included.
    std::string expected = "1\tok\t-\t90101234567890000000000001\\x0d\n"
                           "2\tok\t-\t10501234567890000000000001\\x0d\n"
                           "3\tok\t-\t8060\\x0d\n"
                           "4\tok\t-\t9020\\x0d\n"
                           "5\tbad\tlength field \"00x1\" is not four digits\t\\x0200x1\n";
    EXPECT_EQ(ReadFile(record), expected);
}

TEST(QxsimFep, ListsAnswerTheRequestsOfACodeInOrder)
{
    // List entries apply to successive requests of the code; "-" leaves that position to the other
    // option, and past the end the last entry repeats, so requests 3 and 4 both get 8001.
    Program sim({"fep", "--reply", "8046=UPAY,-,8001", "--fault", "8046=-,close,-"});
    uint16_t port = PortOf(sim.FirstLine());
    ASSERT_NE(port, 0);
    // an Alipay payment telegram: 975 bytes, its head, blanks and the final CR
    std::string request = std::string("8046") + "1234567890" + "000000000077" + std::string(70, ' ');
    // Blanks pad the telegram to 974 bytes; the CR makes 975.
    request.resize(974, ' ');
    request += '\r';
    auto replyOf = [&] {
        RawClient client(port);
        EXPECT_TRUE(client.Send(FepFrameOf(request)));
        const std::string frame = client.Read(4096);
        // Returns the reply field of a 945-byte answer, otherwise the frame size so a mismatch
        // shows it; a closed connection gives "size 0".
        return frame.size() == 945u + 21u ? frame.substr(20 + 96, 4) : "size " + std::to_string(frame.size());
    };
    EXPECT_EQ(replyOf(), "UPAY");
    EXPECT_EQ(replyOf(), "size 0");
    EXPECT_EQ(replyOf(), "8001");
    EXPECT_EQ(replyOf(), "8001");
    EXPECT_EQ(sim.EndWith(SIGTERM), 0);
}

TEST(QxsimFep, FieldsAreWrittenOverTheAnswersOfTheirCode)
{
    // Only the first '=' splits, so the text keeps its own '=' signs; the numbers after ':' are
    // telegram offsets.
    Program sim({"fep", "--field", "8040:136=C", "--field", "8040:321=TRID=WITH=EQUALS", "--reply", "8040=8001"});
    uint16_t port = PortOf(sim.FirstLine());
    ASSERT_NE(port, 0);
    // a KakaoPay payment telegram: 715 bytes, its head, blanks and the final CR
    std::string request = std::string("8040") + "1234567890" + "000000000078" + std::string(70, ' ');
    request.resize(714, ' ');
    request += '\r';
    RawClient client(port);
    ASSERT_TRUE(client.Send(FepFrameOf(request)));
    const std::string frame = client.Read(4096);
    // the 940-byte answer: REPLY at 96, PAYMENTTYPE at 136, TRID 16 at 321, CR last
    ASSERT_EQ(frame.size(), 940u + 21u);
    EXPECT_EQ(frame.substr(20 + 96, 4), "8001");
    EXPECT_EQ(frame.substr(20 + 136, 1), "C");
    EXPECT_EQ(frame.substr(20 + 321, 16), "TRID=WITH=EQUALS");
    EXPECT_EQ(frame.substr(20 + 939, 1), "\r");
    EXPECT_EQ(sim.EndWith(SIGTERM), 0);
}

TEST(QxsimFep, EndsOnSigintAndRefusesBadOptions)
{
    Program sim({"fep"});
    ASSERT_NE(PortOf(sim.FirstLine()), 0);
    EXPECT_EQ(sim.EndWith(SIGINT), 0);

    struct Row
    {
        const char* name;
        std::vector<std::string> args;
    };
    // Every row must print no line and exit with status 2.
    const Row rows[] = {
        {"unknown fault", {"fep", "--fault", "1010=explode"}},
        {"code of three characters", {"fep", "--reply", "101=8001"}},
        {"reply of five characters", {"fep", "--reply", "1010=80011"}},
        {"reply list with an empty entry", {"fep", "--reply", "8046=UPAY,"}},
        {"fault list with an unknown entry", {"fep", "--fault", "8046=-,explode"}},
        {"EMV data empty", {"fep", "--emv", "1010="}},
        {"EMV data too long", {"fep", "--emv", "1010=" + std::string(397, 'A')}},
        {"port out of range", {"fep", "--port", "70000"}},
        {"field without an offset", {"fep", "--field", "8040=C"}},
        {"field with an offset that is no number", {"fep", "--field", "8040:1x6=C"}},
        {"field without text", {"fep", "--field", "8040:136="}},
        {"field of a three-character code", {"fep", "--field", "804:136=C"}},
        {"unknown command", {"device"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Program bad(row.args);
        EXPECT_EQ(bad.FirstLine(), "");
        EXPECT_EQ(bad.EndWith(0), 2);
    }
}

} // namespace
