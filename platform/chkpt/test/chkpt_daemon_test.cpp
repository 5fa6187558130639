// The checkpoint store served by the platform daemon to processes of their own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "chkpt.h"
#include "chkpt_host.h"
#include "daemon_test_child.h"
#include "sockmsg.h"

namespace {

// The store's processes run as an agent of node 0x10.
child_type spawn_agent(const std::vector<std::string> &args, const std::string &socket)
{
    return spawn(args, {{"PTP_NODE", "0x10"}, {"PTP_PROC_NAME", "agent"}, {"PTP_PLATFORM_SOCKET", socket}});
}

class ChkptDaemonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/chkpt_daemon_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        socket = dir + "/run/platform.sock";
    }
    // The daemon, with a chassis whose processes it starts when one is given.
    void start_daemon(const std::string &chassis = "")
    {
        if (!chassis.empty())
            std::ofstream(dir + "/chassis.toml") << chassis;
        daemon = fork();
        ASSERT_GE(daemon, 0);
        if (daemon == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            setenv("PTP_CHKPT_DB", (dir + "/chkpt.db").c_str(), 1);
            if (!chassis.empty())
                setenv("PTP_CHASSIS", (dir + "/chassis.toml").c_str(), 1);
            execl(PLATFORMD_PATH, PLATFORMD_PATH, "--socket", socket.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        ASSERT_TRUE(wait_for_daemon(socket)) << "the daemon did not come up";
    }
    void TearDown() override
    {
        if (daemon > 0) {
            kill(daemon, SIGTERM); // it stops the processes it started
            waitpid(daemon, nullptr, 0);
        }
        std::filesystem::remove_all(dir);
    }
    child_type client(std::vector<std::string> args)
    {
        args.insert(args.begin(), CHKPT_CLIENT_PATH);
        return spawn_agent(args, socket);
    }
    // A standby of the application, once the transfer of its one table has ended.
    void standby_transferred(child_type *standby)
    {
        *standby = client({"standby"});
        ASSERT_EQ(read_line(*standby), "idt 0");
        ASSERT_EQ(read_line(*standby), "idt -1");
    }
    // One record, by a writer that is gone once it is written.
    void one_record_written()
    {
        child_type first = client({"write", "1"});
        ASSERT_EQ(read_line(first), "done");
        stop(first);
    }
    std::string dir, socket;
    pid_t daemon = -1;
};

TEST_F(ChkptDaemonTest, RecordsOfAWriterKilledWithMinus9AreAllThereForItsNextInstance)
{
    start_daemon();
    child_type writer = client({"write", "100"});
    ASSERT_EQ(read_line(writer), "done");
    stop(writer); // kill -9
    child_type reader = client({"read"});
    EXPECT_EQ(read_line(reader), "count 100 last record 99");
    stop(reader);
}

TEST_F(ChkptDaemonTest, AStandbyInAnotherProcessGetsTheTransferAndEveryChange)
{
    start_daemon();
    child_type first = client({"write", "1"});
    ASSERT_EQ(read_line(first), "done");
    child_type standby;
    ASSERT_NO_FATAL_FAILURE(standby_transferred(&standby));
    stop(first);
    child_type writer = client({"write", "2"});
    ASSERT_EQ(read_line(writer), "done");
    EXPECT_EQ(read_line(standby), "ndt 5 0 ");
    EXPECT_EQ(read_line(standby), "ndt 5 0 record 0");
    EXPECT_EQ(read_line(standby), "ndt 5 0 ");
    EXPECT_EQ(read_line(standby), "ndt 5 0 record 1");
    stop(writer);
    stop(standby);
}

// A batch reaches the store, and the standby, as the same writes made one by one do.
TEST_F(ChkptDaemonTest, ABatchIsStoredAndToldAsItsWritesOneByOneWouldBe)
{
    start_daemon();
    ASSERT_NO_FATAL_FAILURE(one_record_written());
    child_type standby;
    ASSERT_NO_FATAL_FAILURE(standby_transferred(&standby));
    child_type writer = client({"batch", "2"});
    ASSERT_EQ(read_line(writer), "done");
    for (const char *notice : {"ndt 5 0 ", "ndt 5 0 record 0", "ndt 5 0 ", "ndt 5 0 record 1"})
        EXPECT_EQ(read_line(standby), notice);
    stop(writer);
    stop(standby);
    child_type reader = client({"read"});
    EXPECT_EQ(read_line(reader), "count 3 last record 1");
    stop(reader);
}

// A batch whose count or lengths do not add up to its frame is refused whole, and nothing of it is
// written; the daemon goes on serving the client.
TEST_F(ChkptDaemonTest, ABatchWhoseLengthsDoNotAddUpIsRefusedWhole)
{
    start_daemon();
    sockmsg_client_type *raw = nullptr;
    ASSERT_EQ(sockmsg_client_connect(socket.c_str(), nullptr, nullptr, nullptr, nullptr, &raw), 0u);
    auto call = [&](uint16_t type, const std::vector<uint8_t> &req, std::vector<uint8_t> *reply = nullptr) {
        uint32_t status = 0;
        std::vector<uint8_t> ignored;
        EXPECT_EQ(sockmsg_client_call(raw, CHKPT_SERVICE_ID, type, req.data(), static_cast<uint32_t>(req.size()),
                                      &status, reply != nullptr ? reply : &ignored),
                  0u);
        return status;
    };
    auto words = [](std::initializer_list<uint32_t> ws) {
        std::vector<uint8_t> b;
        for (uint32_t w : ws)
            for (int s = 24; s >= 0; s -= 8)
                b.push_back(static_cast<uint8_t>(w >> s));
        return b;
    };
    std::vector<uint8_t> init = words({1, 0, 0});
    const char name[24] = "ptp";
    init.insert(init.end(), name, name + sizeof name);
    for (char c : std::string("raw"))
        init.push_back(static_cast<uint8_t>(c));
    ASSERT_EQ(call(CHKPT_WIRE_INIT, init), 0u);
    ASSERT_EQ(call(CHKPT_WIRE_GO_PRIMARY, {}), 0u);
    ASSERT_EQ(call(CHKPT_WIRE_REGISTER, words({0, 0, 64, 0, 0, 0, 0})), 0u);
    // table 0; then items of object (two words), key, length and bytes.
    const std::vector<std::pair<const char *, std::vector<uint8_t>>> bad = {
        {"no count", words({0})},
        {"more items than the frame holds", words({0, 2, 0, 0, 0, 0})},
        {"a length past the frame's end", words({0, 1, 0, 0, 0, 5, 0x41424344})},
        {"bytes after the last item", words({0, 1, 0, 0, 0, 0, 7})},
        {"a second item cut short", words({0, 2, 0, 0, 0, 4, 0x41424344, 0, 0, 0})},
    };
    for (const auto &[what, frame] : bad)
        EXPECT_EQ(call(CHKPT_WIRE_WRITE_BATCH, frame), CHKPT_ERR_INVALID) << what;
    std::vector<uint8_t> reply;
    EXPECT_EQ(call(CHKPT_WIRE_WRITE_BATCH, words({0, 1, 0, 0, 0, 4, 0x41424344}), &reply), 0u);
    ASSERT_EQ(reply.size(), 12u);
    EXPECT_EQ(std::vector<uint8_t>(reply.begin(), reply.begin() + 4), words({0}));
    sockmsg_client_close(raw);
    child_type reader = spawn({CHKPT_CLIENT_PATH, "read"},
                              {{"PTP_NODE", "0x10"}, {"PTP_PROC_NAME", "raw"}, {"PTP_PLATFORM_SOCKET", socket}});
    EXPECT_EQ(read_line(reader), "count 1 last ABCD");
    stop(reader);
}

// A standby that goes while a writer saves: the saves queued on the store's thread before its end
// must not tell it of them through its session, which the daemon frees as soon as it has gone (the
// sanitizer watches; the daemon goes on serving and its store stays whole).
TEST_F(ChkptDaemonTest, AStandbyThatGoesWhileAWriterSavesIsToldNothingMore)
{
    start_daemon();
    ASSERT_NO_FATAL_FAILURE(one_record_written());
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        child_type standby;
        ASSERT_NO_FATAL_FAILURE(standby_transferred(&standby));
        child_type writer = client({"write", "500"});
        EXPECT_EQ(read_line(standby).rfind("ndt 5 0", 0), 0u); // the saves are under way
        stop(standby);
        EXPECT_EQ(read_line(writer), "done");
        stop(writer);
    }
    child_type reader = client({"read"});
    EXPECT_EQ(read_line(reader), "count 2501 last record 499");
    stop(reader);
}

// The same program on every node: each line card's instance has records of its own, the route
// processor's are the program's (its standby would share them).
TEST_F(ChkptDaemonTest, EachLineCardsInstanceOfAProgramKeepsRecordsOfItsOwn)
{
    std::string chassis;
    for (const char *node :
         {"name = \"0/RP0/CPU0\"\nid = 0x100\nrole = \"rp\"\n", "name = \"0/1/CPU0\"\nid = 0x10\nrole = \"lc\"\n",
          "name = \"0/2/CPU0\"\nid = 0x20\nrole = \"lc\"\n"})
        chassis += std::string("[[node]]\n") + node;
    chassis += std::string("[[process]]\nname = \"writer\"\nprogram = \"") + CHKPT_CLIENT_PATH +
               "\"\nargs = [\"write\", \"1\"]\n";
    start_daemon(chassis);
    for (const char *owner : {"writer", "writer@10", "writer@20"}) {
        // The daemon starts the writers itself: wait for each, with a limit on failure only.
        std::string seen;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (seen != "count 1 last record 0" && std::chrono::steady_clock::now() < end) {
            child_type reader =
                spawn({CHKPT_CLIENT_PATH, "read"},
                      {{"PTP_NODE", "0x100"}, {"PTP_PROC_NAME", owner}, {"PTP_PLATFORM_SOCKET", socket}});
            seen = read_line(reader);
            stop(reader);
            if (seen != "count 1 last record 0")
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        EXPECT_EQ(seen, "count 1 last record 0") << owner;
    }
}

} // namespace
