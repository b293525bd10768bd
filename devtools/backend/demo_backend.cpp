// halvoren-demo-backend: the local back-end with an account, alerts, scans and VPN devices,
// for trying the program and for the end-to-end tests. It listens on 127.0.0.1 only.
//
//   halvoren-demo-backend [--port P] [--cert FILE] [--key FILE]
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "platform/os/random.h"
#include "test_backend.h"

namespace {

using halvoren::devtools::ReceivedRequest;
using halvoren::devtools::ScriptedReply;
using halvoren::devtools::TestBackend;
using Json = nlohmann::ordered_json;

// Demo data of this local fixture, printed at start; no real account has it.
constexpr const char* demo_email = "demo@halvoren.test";
constexpr const char* demo_password = "halvoren-demo";

// Json is ordered_json, so dump() writes the keys in the order they were given.
ScriptedReply json_reply(int status, const Json& body) {
    ScriptedReply reply;
    reply.status = status;
    reply.body = body.dump();
    reply.headers = {{"Content-Type", "application/json"}};
    return reply;
}

ScriptedReply text_reply(int status, std::string body) {
    ScriptedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    return reply;
}

// EVP_EncodeBlock writes 4 characters for each started group of 3 bytes plus a terminating NUL;
// for 32 bytes that is 4 * 11 + 1 = 45 bytes of buffer, and it returns 44, the length without the
// NUL, to which the string is cut.
std::string random_base64(std::size_t bytes) {
    std::string raw(bytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes));
    std::string encoded(4 * ((bytes + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                 reinterpret_cast<const unsigned char*>(raw.data()),
                                 static_cast<int>(bytes));
    encoded.resize(static_cast<std::size_t>(length));
    return encoded;
}

// value() unwraps the platform result; in a route handler an exception from it becomes a 500 reply
// in the test back-end's reply_for.
std::string random_hex(std::size_t bytes) {
    return halvoren::platform::os::random_hex(bytes).value();
}

// A negative duration gives a time in the future, e.g. hours(-24 * 20) is 20 days from now. The
// form YYYY-MM-DDTHH:MM:SSZ is 20 characters, which fits the 32-byte buffer.
std::string iso_time_ago(std::chrono::minutes ago) {
    std::time_t when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - ago);
    std::tm utc{};
    gmtime_r(&when, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// State of one uploaded scan: polls counts poll requests, and threat_level and score are reported
// once the job is reported as completed.
struct Job {
    int polls = 0;
    std::string threat_level;
    double score = 0;
};

class DemoService {
  public:
    // Makes the device keys first, then registers the routes; the handlers capture this, so they
    // read and change this object's tokens, jobs and keys.
    explicit DemoService(TestBackend& server) {
        for (int id : {1, 2}) {
            // Two independent random 32-byte values in base64 stand for the private and the public
            // key; neither is derived from the other.
            device_keys_[id] = {random_base64(32), random_base64(32)};
        }
        server.handle("POST", "/api/v1/auth/login", [this](const auto& r) { return login(r); });
        server.handle("GET", "/api/v1/shopify/subscription", [this](const auto& r) {
            // The reply does not depend on the request, so the inner lambda captures nothing.
            return authorized(r, [] {
                return json_reply(200, {{"tier", "pro"},
                                        {"is_active", true},
                                        {"renews_at", iso_time_ago(std::chrono::hours(-24 * 20))}});
            });
        });
        // The inner lambda captures r by reference; authorized calls it before returning, so r is
        // still alive.
        server.handle("GET", "/api/v1/agent/alerts",
                      [this](const auto& r) { return authorized(r, [&] { return alerts(r); }); });
        server.handle("GET", "/api/v1/agent/stats", [this](const auto& r) {
            return authorized(r, [] {
                return json_reply(200, {{"total_alerts", 7}, {"critical", 1}, {"high", 2}});
            });
        });
        server.handle("POST", "/api/v1/scan/file",
                      [this](const auto& r) { return authorized(r, [&] { return upload(r); }); });
        server.handle("GET", "/api/v1/vpn/keys", [this](const auto& r) {
            return authorized(r, [] {
                return json_reply(
                    200,
                    {{"keys",
                      {{{"id", 1}, {"name", "Laptop"}}, {{"id", 2}, {"name", "Home desktop"}}}}});
            });
        });
        // Every method and path without an exact route ends here, which is how the paths that
        // carry an id are served.
        server.fallback([this](const auto& r) { return dynamic(r); });
    }

  private:
    // Parsing with exceptions off gives a discarded value on bad JSON, which is not an object and
    // so yields 400. A value that is not a string compares unequal to the expected text and yields
    // 401.
    ScriptedReply login(const ReceivedRequest& request) {
        Json body = Json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("email") || !body.contains("password")) {
            return text_reply(400, "Expected a JSON object with email and password");
        }
        if (body["email"] != demo_email || body["password"] != demo_password) {
            return text_reply(401, "Invalid e-mail address or password");
        }
        // A token is kept until the process ends; nothing removes it, so each successful login
        // adds one.
        std::string token = "demo." + random_hex(24);
        {
            // Handlers run on the server's per-connection threads, so the shared sets and maps are
            // only touched under mutex_.
            std::lock_guard lock(mutex_);
            tokens_.insert(token);
        }
        return json_reply(200, {{"access_token", token},
                                {"token_type", "bearer"},
                                {"tier", "pro"},
                                {"email", demo_email}});
    }

    // The server lower-cases header names, hence the lookup by "authorization". The scheme must be
    // exactly "Bearer " with that case; substr(7) drops those seven characters and the rest must
    // equal an issued token. Without a known token answer is never called.
    template <typename Answer>
    ScriptedReply authorized(const ReceivedRequest& request, Answer answer) {
        std::string credential = request.header("authorization");
        bool known = false;
        if (credential.starts_with("Bearer ")) {
            std::lock_guard lock(mutex_);
            known = tokens_.contains(credential.substr(7));
        }
        if (!known) {
            return json_reply(401, {{"detail", "Not authenticated"}});
        }
        return answer();
    }

    static ScriptedReply alerts(const ReceivedRequest& request) {
        using std::chrono::minutes;
        const Json all = {
            {{"id", 1041},
             {"severity", "critical"},
             {"message", "Ransomware behaviour blocked: mass file encryption"},
             {"file_path", "C:\\Users\\demo\\Downloads\\invoice_2026.pdf.exe"},
             {"created_at", iso_time_ago(minutes(4))}},
            {{"id", 1040},
             {"severity", "high"},
             {"message", "Trojan.GenericKD quarantined"},
             {"file_path", "C:\\Users\\demo\\AppData\\Local\\Temp\\setup_patch.dll"},
             {"created_at", iso_time_ago(minutes(52))}},
            {{"id", 1039},
             {"severity", "high"},
             {"message", "Outbound connection to a known command server blocked"},
             {"file_path", nullptr},
             {"created_at", iso_time_ago(minutes(3 * 60 + 10))}},
            {{"id", 1038},
             {"severity", "medium"},
             {"message", "Potentially unwanted program detected"},
             {"file_path", "C:\\Program Files\\FreeToolbar\\toolbar.exe"},
             {"created_at", iso_time_ago(minutes(26 * 60))}},
            {{"id", 1037},
             {"severity", "low"},
             {"message", "Macro in document disabled"},
             {"file_path", "C:\\Users\\demo\\Documents\\budget.xlsm"},
             {"created_at", iso_time_ago(minutes(3 * 24 * 60))}},
            {{"id", 1036},
             {"severity", "info"},
             {"message", "Virus definitions updated"},
             {"file_path", nullptr},
             {"created_at", iso_time_ago(minutes(5 * 24 * 60))}},
            {{"id", 1035},
             {"severity", "medium"},
             {"message", "Suspicious script blocked in browser download"},
             {"file_path", "C:\\Users\\demo\\Downloads\\free_movie.js"},
             {"created_at", iso_time_ago(minutes(9 * 24 * 60))}},
        };
        // Only a query that begins with limit= is read; anything else returns all seven alerts.
        std::size_t limit = all.size();
        if (request.query.starts_with("limit=")) {
            try {
                // stoll reads the leading number, so "limit=3&x=1" gives 3; "limit=abc" throws
                // invalid_argument and a number too large for long long throws out_of_range, and
                // both give 422.
                long long wanted = std::stoll(request.query.substr(6));
                // Negatives are turned to 0 before the conversion to size_t in min, and values
                // above the list size are cut to it, e.g. 50 gives 7; total always reports all
                // seven.
                limit = wanted < 0 ? 0 : std::min<std::size_t>(limit, wanted);
            } catch (const std::exception&) {
                return text_reply(422, "limit must be an integer");
            }
        }
        Json page = Json::array();
        for (std::size_t i = 0; i < limit; ++i) {
            page.push_back(all[i]);
        }
        return json_reply(200, {{"alerts", page}, {"total", all.size()}});
    }

    // Only the first keep_body_bytes of the body are kept, so both the name and the test marker
    // are found only in that start; the size reported is body_size, the count of every byte
    // received.
    ScriptedReply upload(const ReceivedRequest& request) {
        // The kept start of the multipart body is enough for the part's file name.
        std::string file_name;
        if (auto at = request.body.find("filename=\""); at != std::string::npos) {
            auto end = request.body.find('"', at + 10);
            // 10 is the length of filename=" so the name is the text between that and the next
            // quote.
            file_name = request.body.substr(at + 10, end - at - 10);
        }
        auto lower = file_name;
        for (char& c : lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        // The test marker or "eicar" in the lower-cased name makes the job malicious; otherwise
        // the four executable-like extensions make it suspicious; anything else stays clean at
        // 0.03.
        Job job{.polls = 0, .threat_level = "clean", .score = 0.03};
        if (request.body.find("EICAR-STANDARD-ANTIVIRUS-TEST-FILE") != std::string::npos ||
            lower.find("eicar") != std::string::npos) {
            job.threat_level = "malicious";
            job.score = 0.99;
        } else if (lower.ends_with(".exe") || lower.ends_with(".js") || lower.ends_with(".scr") ||
                   lower.ends_with(".bat")) {
            job.threat_level = "suspicious";
            job.score = 0.61;
        }
        std::string id = "scan-" + random_hex(8);
        {
            std::lock_guard lock(mutex_);
            jobs_[id] = job;
        }
        // 202 with the job id; the client then polls GET /api/v1/scan/<id>, which the fallback
        // routes to poll.
        return json_reply(202, {{"id", id}, {"status", "pending"}, {"size", request.body_size}});
    }

    // The rest of the path after the prefix is taken as the id, e.g. /api/v1/scan/scan-ab12 polls
    // job scan-ab12, and an id with no job gets 404 from poll.
    ScriptedReply dynamic(const ReceivedRequest& request) {
        constexpr std::string_view scan = "/api/v1/scan/";
        constexpr std::string_view keys = "/api/v1/vpn/keys/";
        if (request.method == "GET" && request.path.starts_with(scan)) {
            return authorized(request, [&] { return poll(request.path.substr(scan.size())); });
        }
        if (request.method == "GET" && request.path.starts_with(keys) &&
            request.path.ends_with("/config")) {
            // For /api/v1/vpn/keys/2/config the prefix leaves "2/config" and cutting the 7
            // characters of /config leaves "2".
            std::string id = request.path.substr(keys.size());
            id.resize(id.size() - std::string_view("/config").size());
            return authorized(request, [&] { return config(id); });
        }
        return json_reply(404, {{"detail", "Not Found"}});
    }

    // The lock is held across the lookup and the count so two polls at once each see their own
    // count.
    ScriptedReply poll(const std::string& id) {
        std::lock_guard lock(mutex_);
        auto job = jobs_.find(id);
        if (job == jobs_.end()) {
            return json_reply(404, {{"detail", "Unknown scan job"}});
        }
        // Post-increment: the first poll sees 0 and gets pending; every later poll gets completed
        // with the job's result.
        if (job->second.polls++ == 0) {
            return json_reply(200, {{"id", id}, {"status", "pending"}});
        }
        return json_reply(200, {{"id", id},
                                {"status", "completed"},
                                {"threat_level", job->second.threat_level},
                                {"ml_score", job->second.score}});
    }

    // Only the exact ids "1" and "2" are known; any other text, such as "01", gets 404.
    ScriptedReply config(const std::string& id) {
        auto device = id == "1"   ? device_keys_.find(1)
                      : id == "2" ? device_keys_.find(2)
                                  : device_keys_.end();
        if (device == device_keys_.end()) {
            return json_reply(404, {{"detail", "Unknown device"}});
        }
        // Routes only the demo's own subnet and names no DNS server, so connecting it leaves
        // the machine's traffic and name look-ups alone.
        std::string text = "[Interface]\n";
        text += "PrivateKey = " + device->second.first + "\n";
        text += "Address = 10.66.0." + std::to_string(device->first + 1) + "/32\n";
        text += "\n[Peer]\n";
        text += "PublicKey = " + device->second.second + "\n";
        text += "AllowedIPs = 10.66.0.0/24\n";
        text += "Endpoint = 127.0.0.1:51820\n";
        text += "PersistentKeepalive = 25\n";
        return text_reply(200, std::move(text));
    }

    // Guards tokens_ and jobs_; device_keys_ is filled in the constructor before any handler is
    // registered and only read afterwards, so it is read without the lock.
    std::mutex mutex_;
    std::set<std::string> tokens_;
    std::map<std::string, Job> jobs_;
    std::map<int, std::pair<std::string, std::string>> device_keys_;  // made up at start
};

// Exit code 2 for wrong arguments, kept apart from 1, which main returns when the server cannot
// start.
int usage() {
    std::cerr << "usage: halvoren-demo-backend [--port P] [--cert FILE] [--key FILE]\n";
    return 2;
}

}  // namespace

// record is off so the list of received requests does not grow for as long as the back-end runs,
// and 1 MiB of each body is kept so upload can read the part's file name and look for the test
// marker.
int main(int argc, char** argv) {
    TestBackend::Options options;
    options.port = 8443;
    options.record = false;
    options.keep_body_bytes = 1 << 20;
    // Every flag takes a value, so a flag in last place, or an unknown flag, ends with usage.
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        if (i + 1 >= argc) {
            return usage();
        }
        std::string value = argv[++i];
        if (flag == "--port") {
            try {
                // stoi reads the leading number, so "80x" gives 80; text with no leading number
                // throws and gives usage.
                options.port = std::stoi(value);
            } catch (const std::exception&) {
                return usage();
            }
        } else if (flag == "--cert") {
            options.cert_file = value;
        } else if (flag == "--key") {
            options.key_file = value;
        } else {
            return usage();
        }
    }

    // Ended by SIGINT or SIGTERM, taken here rather than in the server's threads.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Blocked before the server starts its threads, which inherit the mask, so the signals stay
    // pending until sigwait in this thread takes them.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        // Failures while starting, such as an unloadable certificate or a port in use, are thrown
        // here and end with exit code 1.
        TestBackend server(options);
        DemoService service(server);
        std::cout << "Halvoren demo back-end on " << server.base_url() << "\n"
                  << "Sign in with e-mail " << demo_email << " and password " << demo_password
                  << std::endl;
        int signal = 0;
        // Blocks until SIGINT or SIGTERM; leaving the block then destroys the service and the
        // server.
        sigwait(&stop_signals, &signal);
    } catch (const std::exception& error) {
        std::cerr << "halvoren-demo-backend: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
