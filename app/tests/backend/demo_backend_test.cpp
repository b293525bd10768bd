// The demo back-end as the program and the end-to-end tests meet it: a process of its own.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "backend/login.h"
#include "backend/subscription.h"
#include "support/backend_fixture.h"

using halvoren::test_support::BackendTest;
using halvoren::test_support::config_for;

// Starts the demo back-end binary as a child process on port 0. It reads the first two lines the
// child prints: the first must contain its https URL and the second is kept for the test to check.
class DemoBackend : public BackendTest {
  protected:
    void SetUp() override {
        BackendTest::SetUp();
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        // In the child, stdout is redirected into the pipe; if execl returns, _exit(127) ends the
        // child before it can run any of the test's code.
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::execl(HALVOREN_DEMO_BACKEND, HALVOREN_DEMO_BACKEND, "--port", "0",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        output_ = ::fdopen(out[0], "r");
        ASSERT_NE(output_, nullptr);
        // The fixture relies on the URL line being printed before the second line; read_line
        // blocks until each one arrives.
        lines_[0] = read_line();
        lines_[1] = read_line();
        auto at = lines_[0].find("https://");
        ASSERT_NE(at, std::string::npos) << lines_[0];
        url_ = lines_[0].substr(at);
    }

    // After SIGTERM the back-end must exit on its own with status 0, or the test fails.
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        if (output_ != nullptr) {
            std::fclose(output_);
        }
        BackendTest::TearDown();
    }

    // Returns one line without its newline, or an empty string at end of stream; a line longer
    // than 511 bytes comes back split across calls.
    std::string read_line() {
        char buffer[512] = {};
        if (std::fgets(buffer, sizeof buffer, output_) == nullptr) {
            return {};
        }
        std::string line = buffer;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        return line;
    }

    pid_t pid_ = -1;
    std::FILE* output_ = nullptr;
    std::string lines_[2];
    std::string url_;
};

TEST_F(DemoBackend, PrintsItsAccountAndServesIt) {
    EXPECT_EQ(lines_[1], "Sign in with e-mail demo@halvoren.test and password halvoren-demo");
    auto demo = config_for(url_);

    // A wrong password must first fail with the 401 text; only then does the right one succeed.
    auto refused = halvoren::backend::login(demo, tokens, "demo@halvoren.test", "wrong");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Login failed (401): Invalid e-mail address or password");

    auto signed_in = halvoren::backend::login(demo, tokens, "demo@halvoren.test", "halvoren-demo");
    ASSERT_TRUE(signed_in.has_value()) << signed_in.error();
    EXPECT_EQ(signed_in->tier, "pro");
    auto plan = halvoren::backend::get_subscription(demo, tokens);
    ASSERT_TRUE(plan.has_value()) << plan.error();
    EXPECT_EQ(plan->tier, "pro");
    EXPECT_TRUE(plan->is_active);
}
