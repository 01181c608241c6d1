// olvaro-server: the reference protocol server as a program.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "olvaro_server/server.h"
#include "update_server.h"

using namespace olvaro::server;

namespace {
const char* kUsage =
    "Usage: olvaro-server [options]\n"
    "\n"
    "  -p, --port PORT          listen on PORT; repeat for several ports (default 12345;\n"
    "                           0 picks a free one)\n"
    "  -b, --bind ADDRESS       listen address (default 0.0.0.0; \"::\" is IPv6 and IPv4)\n"
    "      --tls-port PORT      speak TLS on PORT; repeatable (0 picks a free one)\n"
    "      --tls-cert FILE      the TLS ports' certificate in PEM (its chain may follow)\n"
    "      --tls-key FILE       ... and its private key in PEM; with --demo and no\n"
    "                           certificate, a self-signed one is made beside the\n"
    "                           database (FILE.tls.pem), or kept in memory\n"
    "  -d, --db FILE            keep everything in this SQLite file (default: in memory);\n"
    "                           bridged accounts' passwords are sealed with the key\n"
    "                           in FILE.key, made at the first start: keep the two together\n"
    "  -a, --account EMAIL:PASSWORD[:NICKNAME]\n"
    "                           create an account (repeatable; kept if it exists)\n"
    "  -s, --seed FILE          load accounts, contacts and groups from FILE\n"
    "      --demo               demo accounts, a group and an automated contact;\n"
    "                           unknown addresses get an account at first sign-in;\n"
    "                           updates may be signed with the demo key\n"
    "      --seed-contacts N    give one account N new contacts (for benchmarks; the\n"
    "                           new accounts have the password \"seed\")\n"
    "      --seed-groups G      ... and G new groups it administers\n"
    "      --group-members M    ... of M members each, the account included\n"
    "      --seed-owner EMAIL   the account seeded (default: the first --account, else\n"
    "                           seed@olvaro.test with the password \"seed\")\n"
    "  -w, --word-size 4|8      width of ids in group member lists (default 4)\n"
    "      --ping-margin-ms N   quiet time past the client's interval before a \"P\"\n"
    "      --grace-ms N         time past the client's interval before an unanswered\n"
    "                           \"P\" drops the client (default 60000)\n"
    "      --sign-in-timeout-ms N\n"
    "                           a connection not signed in by then is closed\n"
    "                           (default 60000)\n"
    "      --max-connections N  connections at once (default 20000)\n"
    "      --max-per-address N  connections at once from one address (default 256)\n"
    "      --max-output-mb N    megabytes of answers a client may leave unread before\n"
    "                           it counts as stuck and is closed (default 16)\n"
    "      --max-message-mb N   megabytes of one message over all its chunks, and of\n"
    "                           one sender's unfinished ones together (default 32)\n"
    "      --max-groups N       groups one account may be in (default 1000)\n"
    "      --max-bridges N      bridges one account may have (default 16)\n"
    "      --max-bridge-peers N distinct addresses of another network one bridge\n"
    "                           gives ids to in a run; strangers past it are dropped\n"
    "                           (default 65536)\n"
    "      --max-waiting-mb N   megabytes of undelivered private messages one\n"
    "                           account may have waiting (default 64)\n"
    "      --keep-days N        days delivered private messages are kept; 0: for ever\n"
    "                           (default 365)\n"
    "      --keep-message-keys-hours N\n"
    "                           hours the names (Mesg-Key) of completed messages are\n"
    "                           kept, so a copy restarted after a lost answer is not\n"
    "                           delivered again (default 48)\n"
    "      --max-message-keys N the most of those names kept; the oldest go first\n"
    "                           (default 500000)\n"
    "      --fault-lose-chunks  answer every message chunk with code 100\n"
    "      --fault-drop-after N close each connection after sending it N packets\n"
    "      --fault-no-ping      never send \"P\"\n"
    "      --fault-delay-ms N   hold every outgoing packet N milliseconds\n"
    "      --fault-refuse REASON\n"
    "                           refuse every sign-in with REASON\n"
    "      --fault-refuse-retry N\n"
    "                           the \"retry\" value sent with a refusal (default 0)\n"
    "      --update-releases DIR\n"
    "                           serve update packages of the modules in DIR (off\n"
    "                           without it; older builds may lie in its subfolders)\n"
    "      --update-port PORT   the update server's port (default 8080; 0 picks one)\n"
    "      --update-key FILE    sign packages with the 64-hex-digit Ed25519 seed in\n"
    "                           FILE (default: the demo key, whose secret is public,\n"
    "                           and only with --demo)\n"
    "      --make-update-key FILE\n"
    "                           write a new seed to FILE (which must not exist), print\n"
    "                           its public key for -DOLVARO_UPDATE_PUBLIC_KEY, and exit\n"
    "      --xmpp-host DOMAIN=HOST:PORT\n"
    "                           reach the XMPP server of DOMAIN at HOST:PORT (bridged\n"
    "                           XMPP accounts; repeat for several domains)\n"
    "      --xmpp-allow-plain   let bridged XMPP accounts use unencrypted links\n"
    "                           (default: TLS is required)\n"
    "      --xmpp-ca FILE       trust the CA certificates in FILE (PEM) for bridged XMPP\n"
    "                           links, besides the system's\n"
    "      --xmpp-give-up-minutes N\n"
    "                           a lost bridged XMPP link is tried again for N minutes\n"
    "                           before its bridge goes off (default 60)\n"
    "  -h, --help               show this text\n"
    "      --version            show the version\n"
    "\n"
    "Seed file: one record a line, fields separated by \"|\", \"#\" starts a comment:\n"
    "  account|email|password|nickname|status     bot|email|password|nickname|status\n"
    "  contact|owner|contact    mutual|email|email    group|name|description|password\n"
    "  member|group|email|role  (role bits: 1 admin, 2 moderator, 4 banned, 8 silenced)\n";

bool read_file(const std::string& name, std::string* text) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    *text = all.str();
    return bool(in) && !text->empty();
}

// The demo's own certificate and key, one PEM file beside the database, made
// at the first start; only the owner may read it, and a link is not followed.
bool demo_certificate(const std::string& database, std::string* cert, std::string* key, std::string* error) {
    std::string file = database == ":memory:" ? std::string() : database + ".tls.pem";
    if (!file.empty()) {
        int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            std::string text;
            char buf[4096];
            for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
            close(fd);
            size_t at = text.find("-----BEGIN PRIVATE KEY-----");
            if (at == std::string::npos || at == 0) {
                *error = file + " holds no certificate and key";
                return false;
            }
            *cert = text.substr(0, at);
            *key = text.substr(at);
            return true;
        }
    }
    if (!make_certificate({"localhost", "127.0.0.1", "::1"}, "", "", false, cert, key, error)) return false;
    if (file.empty()) return true;
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    std::string text = *cert + *key;
    if (fd < 0 || write(fd, text.data(), text.size()) != ssize_t(text.size())) {
        *error = "cannot write " + file + ": " + std::strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    close(fd);
    return true;
}

bool number(const char* s, long lo, long hi, long& out) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (!*s || *end || errno || v < lo || v > hi) return false;
    out = v;
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    Config config;
    config.ports.clear();
    config.bind_address = "0.0.0.0";
    std::vector<NewAccount> accounts;
    std::vector<std::string> seeds;
    bool demo = false;
    long seed_contacts = 0, seed_groups = 0, group_members = 0;
    std::string seed_owner;
    std::string error;
    UpdateConfig update;
    update.port = 8080;
    update.bind_address.clear();
    auto bad = [&](const std::string& what) {
        std::cerr << "olvaro-server: " << what << "\n" << "Try 'olvaro-server --help'.\n";
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        long n = 0;
        // A numeric option's value within its bounds.
        auto ranged = [&](long lo, long hi, long& out) {
            const char* v = value();
            return v && number(v, lo, hi, out);
        };
        auto out_of_range = [&](long lo, long hi) {
            return bad(a + " takes a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
        };
        if (a == "-h" || a == "--help") {
            std::cout << kUsage;
            return 0;
        } else if (a == "--version") {
            std::cout << "olvaro-server " << OLVARO_VERSION << "\n";
            return 0;
        } else if (a == "-p" || a == "--port") {
            const char* v = value();
            if (!v || !number(v, 0, 65535, n)) return bad("bad port");
            config.ports.push_back(uint16_t(n));
        } else if (a == "-b" || a == "--bind") {
            const char* v = value();
            if (!v) return bad("missing address");
            config.bind_address = v;
        } else if (a == "--tls-port") {
            const char* v = value();
            if (!v || !number(v, 0, 65535, n)) return bad("bad TLS port");
            config.tls_ports.push_back(uint16_t(n));
        } else if (a == "--tls-cert" || a == "--tls-key") {
            const char* v = value();
            if (!v) return bad("missing file for " + a);
            if (!read_file(v, a == "--tls-cert" ? &config.tls_cert_pem : &config.tls_key_pem))
                return bad(std::string("cannot read ") + v);
        } else if (a == "-d" || a == "--db") {
            const char* v = value();
            if (!v) return bad("missing database file");
            config.database = v;
        } else if (a == "-a" || a == "--account") {
            const char* v = value();
            if (!v) return bad("missing account");
            std::string s = v;
            size_t c1 = s.find(':');
            if (c1 == std::string::npos) return bad("account must be EMAIL:PASSWORD[:NICKNAME]");
            size_t c2 = s.find(':', c1 + 1);
            NewAccount account;
            account.email = s.substr(0, c1);
            account.password = s.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
            if (c2 != std::string::npos) account.nickname = s.substr(c2 + 1);
            accounts.push_back(account);
        } else if (a == "-s" || a == "--seed") {
            const char* v = value();
            if (!v) return bad("missing seed file");
            seeds.push_back(v);
        } else if (a == "--seed-contacts" || a == "--seed-groups" || a == "--group-members") {
            const char* v = value();
            if (!v || !number(v, 0, a == "--seed-contacts" ? 1000000 : 100000, n)) return bad("bad count for " + a);
            (a == "--seed-contacts" ? seed_contacts : a == "--seed-groups" ? seed_groups : group_members) = n;
        } else if (a == "--seed-owner") {
            const char* v = value();
            if (!v) return bad("missing seed owner");
            seed_owner = v;
        } else if (a == "--demo") {
            demo = true;
        } else if (a == "-w" || a == "--word-size") {
            const char* v = value();
            if (!v || !number(v, 4, 8, n) || (n != 4 && n != 8)) return bad("word size must be 4 or 8");
            config.word_size = int(n);
        } else if (a == "--ping-margin-ms") {
            const char* v = value();
            if (!v || !number(v, 1, 3600000, n)) return bad("bad ping margin");
            config.ping_margin_ms = uint32_t(n);
        } else if (a == "--grace-ms") {
            const char* v = value();
            if (!v || !number(v, 1, 3600000, n)) return bad("bad grace");
            config.grace_ms = uint32_t(n);
        } else if (a == "--sign-in-timeout-ms") {
            if (!ranged(1000, 3600000, n)) return out_of_range(1000, 3600000);
            config.sign_in_timeout_ms = uint32_t(n);
        } else if (a == "--max-connections" || a == "--max-per-address") {
            if (!ranged(1, 10000000, n)) return out_of_range(1, 10000000);
            (a == "--max-connections" ? config.max_connections : config.max_connections_per_address) = size_t(n);
        } else if (a == "--max-output-mb" || a == "--max-message-mb") {
            if (!ranged(1, 4096, n)) return out_of_range(1, 4096);
            (a == "--max-output-mb" ? config.max_output : config.max_message) = size_t(n) << 20;
        } else if (a == "--max-groups" || a == "--max-bridges" || a == "--max-waiting-mb" || a == "--keep-days") {
            long lo = a == "--keep-days" ? 0 : 1;
            if (!ranged(lo, 1000000, n)) return out_of_range(lo, 1000000);
            if (a == "--max-groups") config.max_groups_per_account = size_t(n);
            else if (a == "--max-bridges") config.max_bridges_per_account = size_t(n);
            else if (a == "--max-waiting-mb") config.max_waiting_bytes_per_sender = size_t(n) << 20;
            else config.keep_private_seconds = uint64_t(n) * 86400;
        } else if (a == "--max-bridge-peers") {
            if (!ranged(1, 100000000, n)) return out_of_range(1, 100000000);
            config.bridge_peer_limit = size_t(n);
        } else if (a == "--keep-message-keys-hours") {
            if (!ranged(1, 1000000, n)) return out_of_range(1, 1000000);
            config.keep_message_keys_seconds = uint64_t(n) * 3600;
        } else if (a == "--max-message-keys") {
            if (!ranged(1, 1000000000, n)) return out_of_range(1, 1000000000);
            config.max_message_keys = uint64_t(n);
        } else if (a == "--fault-lose-chunks") {
            config.faults.lose_chunks = true;
        } else if (a == "--fault-drop-after") {
            const char* v = value();
            if (!v || !number(v, 1, 1000000000, n)) return bad("bad packet count");
            config.faults.drop_after_packets = uint32_t(n);
        } else if (a == "--fault-no-ping") {
            config.faults.no_keepalive = true;
        } else if (a == "--fault-delay-ms") {
            const char* v = value();
            if (!v || !number(v, 0, 600000, n)) return bad("bad delay");
            config.faults.delay_ms = uint32_t(n);
        } else if (a == "--fault-refuse") {
            const char* v = value();
            if (!v) return bad("missing reason");
            config.faults.refuse_sign_in = true;
            config.faults.refuse_reason = v;
        } else if (a == "--fault-refuse-retry") {
            const char* v = value();
            if (!v || !number(v, -2147483647L - 1, 2147483647L, n)) return bad("bad retry value");
            config.faults.refuse_retry = int32_t(n);
        } else if (a == "--xmpp-host") {
            const char* v = value();
            std::string entry = v ? v : "";
            size_t eq = entry.find('='), colon = entry.rfind(':');
            if (eq == std::string::npos || eq == 0 || colon == std::string::npos || colon < eq ||
                !number(entry.c_str() + colon + 1, 1, 65535, n))
                return bad("bad XMPP host mapping (DOMAIN=HOST:PORT)");
            config.xmpp_hosts.push_back(entry);
        } else if (a == "--xmpp-allow-plain") {
            config.xmpp_allow_plain = true;
        } else if (a == "--xmpp-ca") {
            const char* v = value();
            if (!v || access(v, R_OK) != 0) return bad("cannot read the XMPP CA file");
            config.xmpp_ca = v;
        } else if (a == "--xmpp-give-up-minutes") {
            const char* v = value();
            if (!v || !number(v, 1, 100000, n)) return bad("bad number of minutes");
            config.xmpp_give_up_ms = int64_t(n) * 60000;
        } else if (a == "--update-releases") {
            const char* v = value();
            if (!v) return bad("missing release folder");
            update.releases = v;
        } else if (a == "--update-port") {
            const char* v = value();
            if (!v || !number(v, 0, 65535, n)) return bad("bad update port");
            update.port = uint16_t(n);
        } else if (a == "--update-key") {
            const char* v = value();
            std::ifstream in(v ? v : "");
            std::string seed;
            if (!v || !(in >> seed)) return bad("cannot read the update key");
            update.seed_hex = seed;
        } else if (a == "--make-update-key") {
            const char* v = value();
            if (!v) return bad("missing key file");
            std::string public_key;
            if (!make_update_key(v, &public_key, &error)) {
                std::cerr << "olvaro-server: " << error << "\n";
                return 1;
            }
            std::cerr << "olvaro-server: wrote a new update key to " << v
                      << "; clients built with -DOLVARO_UPDATE_PUBLIC_KEY=" << public_key
                      << " install what --update-key " << v << " signs\n";
            std::cout << public_key << std::endl;
            return 0;
        } else {
            return bad("unknown option " + a);
        }
    }
    if (config.ports.empty()) config.ports.push_back(12345);
    if (config.tls_cert_pem.empty() != config.tls_key_pem.empty()) return bad("--tls-cert and --tls-key go together");
    if (!config.tls_ports.empty() && config.tls_cert_pem.empty()) {
        if (!demo) return bad("--tls-port needs --tls-cert and --tls-key (or --demo)");
        if (!demo_certificate(config.database, &config.tls_cert_pem, &config.tls_key_pem, &error)) {
            std::cerr << "olvaro-server: " << error << "\n";
            return 1;
        }
    }
    update.allow_demo_key = demo;
    if (demo && !update.releases.empty() && is_demo_update_seed(update.seed_hex))
        std::cerr << "olvaro-server: warning: update packages are signed with the demo key, whose secret is "
                     "in the source: a client that trusts it installs whatever anyone signs with it\n";

    // Signals are taken synchronously below; block them before any thread starts.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Server server(config);
    if (!server.start(&error)) {
        std::cerr << "olvaro-server: " << error << "\n";
        return 1;
    }
    std::unique_ptr<UpdateServer> updates;
    if (!update.releases.empty()) {
        if (update.bind_address.empty()) update.bind_address = config.bind_address;
        updates = std::make_unique<UpdateServer>(update);
        if (!updates->start(&error)) {
            std::cerr << "olvaro-server: " << error << "\n";
            return 1;
        }
    }
    if (demo && !server.seed_demo()) std::cerr << "olvaro-server: the demo seed did not load\n";
    for (const std::string& file : seeds) {
        std::ifstream in(file);
        if (!in) {
            std::cerr << "olvaro-server: cannot read " << file << "\n";
            return 1;
        }
        std::stringstream text;
        text << in.rdbuf();
        if (!server.load_seed(text.str(), &error)) {
            std::cerr << "olvaro-server: " << file << ": " << error << "\n";
            return 1;
        }
    }
    for (const NewAccount& account : accounts) {
        if (server.account_id(account.email)) continue;
        if (!server.create_account(account)) {
            std::cerr << "olvaro-server: cannot create the account " << account.email << "\n";
            return 1;
        }
    }
    if (seed_contacts || seed_groups) {
        if (seed_owner.empty()) seed_owner = accounts.empty() ? "seed@olvaro.test" : accounts.front().email;
        int64_t owner = server.account_id(seed_owner);
        if (!owner) owner = server.create_account({seed_owner, "seed", "", "", 0});
        if (!owner || !server.seed_bulk(owner, int(seed_contacts), int(seed_groups), int(group_members))) {
            std::cerr << "olvaro-server: cannot seed " << seed_owner << "\n";
            return 1;
        }
    }
    for (uint16_t port : server.ports()) std::cout << "listening on port " << port << std::endl;
    for (uint16_t port : server.tls_ports()) std::cout << "listening on TLS port " << port << std::endl;
    if (!config.tls_ports.empty()) std::cout << "TLS pin: " << key_pin(config.tls_cert_pem) << std::endl;
    if (updates) std::cout << "update server on port " << updates->port() << std::endl;
    int sig = 0;
    sigwait(&set, &sig);
    if (updates) updates->stop();
    server.stop();
    return 0;
}
