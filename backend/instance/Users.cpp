// create-user and psql: the folder's database as its owner reaches it.
#include "CommandSteps.h"
#include "Commands.h"
#include "Database.h"
#include "Postgres.h"
#include "Run.h"

#include "common/Password.h"

#include <cstring>
#include <iostream>
#include <termios.h>
#include <unistd.h>

namespace instance {

std::string readPassword(Run& r, const std::string& email, const std::string& unchanged)
{
    std::string pw;
    if (::isatty(0)) {
        termios old{};
        ::tcgetattr(0, &old);
        termios quiet = old;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        auto ask = [&](const std::string& prompt) {
            std::fprintf(stderr, "%s", common::visible(prompt).c_str());
            ::tcsetattr(0, TCSANOW, &quiet);
            std::string line;
            std::getline(std::cin, line);
            ::tcsetattr(0, TCSANOW, &old);
            std::fprintf(stderr, "\n");
            return line;
        };
        pw = ask("Password for " + email + ": ");
        if (ask("Repeat the password: ") != pw)
            die("the passwords differ; " + unchanged + ".");
    } else {
        std::getline(std::cin, pw);
    }
    if (const std::string fault = common::passwordFault(pw); !fault.empty())
        die("the password " + fault + "; " + unchanged + ".");
    return pw;
}

// Before the password is asked for: a backend that cannot take the user.
static void refuseWithoutBackend(Run& r, const std::string& unchanged = "no user was created")
{
    if (!pgRunning(r))
        die("the backend is not running (scripts/backend start)");
    if (const std::string silence = pgSilence(r, false); !silence.empty())
        die(unchanged + ": " + silence + ", then run the command again.");
}

// Whether the address has a user (as signing in takes it: case is not told apart), asked before
// any password is: what the command cannot do for that address is said first.
static bool hasUser(Run& r, const std::string& email, const std::string& unchanged)
{
    Connection db(r.ownerConninfo);
    if (!db.ok()) {
        if (const std::string silence = pgSilence(r); !silence.empty())
            die(unchanged + ": " + silence + ".");
        die(unchanged + ": " + db.error());
    }
    const auto rows = db.query("select 1 from auth.users where lower(email) = lower($1)", {email});
    if (!rows)
        die(unchanged + ": " + db.error());
    return !rows->empty();
}

// The new user's id, or PostgreSQL's message why not. The password goes as a parameter of the
// query, never on a command line.
std::string createUser(Run& r, const std::string& email, const std::string& password)
{
    refuseWithoutBackend(r);
    Connection db(r.ownerConninfo);
    if (!db.ok()) {
        if (const std::string silence = pgSilence(r); !silence.empty())
            die("no user was created: " + silence + ".");
        return db.error();
    }
    const auto rows = db.query("select auth.create_user($1, $2, true)", {email, password});
    if (!rows && db.diskFull())
        die("no user was created: " + fullDisk(r) + ". Free some space there, then run the command again.");
    if (!rows)
        return db.error();
    return rows->empty() || rows->front().empty() ? std::string() : rows->front().front();
}

void cmdCreateUser(Run& r)
{
    if (r.opt.email.empty())
        die(usage(*r.opt.row));
    refuseWithoutBackend(r);
    if (hasUser(r, r.opt.email, "no user was made"))
        die("a user with this e-mail already exists");
    const std::string pw = readPassword(r, r.opt.email, "no user was made");
    const std::string id = createUser(r, r.opt.email, pw);
    if (!isUuid(id)) {
        if (id.find("already exists") != std::string::npos)
            die("a user with this e-mail already exists");
        die("could not create the user: " + id);
    }
    std::printf("Created %s (%s)\n", r.opt.email.c_str(), id.c_str());
}

// A new password for a user who has one no longer: no web serves a reset here. The password goes
// as a parameter of the query, never on a command line.
void cmdSetPassword(Run& r)
{
    if (r.opt.email.empty())
        die(usage(*r.opt.row));
    const std::string unchanged = "no password was changed";
    refuseWithoutBackend(r, unchanged);
    auto noUser = [&] {
        std::vector<std::string> words{r.opt.email};
        for (const std::string& w : dataWords(r))
            words.push_back(w);
        die("no user with this e-mail; " + unchanged + " (" + backendCommand("create-user", words) + " makes one).");
    };
    if (!hasUser(r, r.opt.email, unchanged))
        noUser();
    const std::string pw = readPassword(r, r.opt.email, unchanged);
    Connection db(r.ownerConninfo);
    if (!db.ok()) {
        if (const std::string silence = pgSilence(r); !silence.empty())
            die(unchanged + ": " + silence + ".");
        die(unchanged + ": " + db.error());
    }
    // The address as signing in takes it: case is not told apart. Whoever signed in with the
    // old password (or a reset's link) is signed out: the user's sessions end with it, their
    // refresh tokens at once and the gateway's access tokens at its next look.
    const auto rows = db.query("with changed as (update auth.users set encrypted_password = auth.password_hash($2),"
                               " updated_at = now() where lower(email) = lower($1)"
                               " returning id), ended as (delete from auth.sessions where user_id in"
                               " (select id from changed)) select id from changed",
                               {r.opt.email, pw});
    if (!rows && db.diskFull())
        die(unchanged + ": " + fullDisk(r) + ". Free some space there, then run the command again.");
    if (!rows)
        die(unchanged + ": " + db.error());
    if (rows->empty()) // removed meanwhile
        noUser();
    std::printf("Changed the password of %s\n", r.opt.email.c_str());
}

void cmdPsql(Run& r)
{
    if (!pgRunning(r))
        die("the backend is not running");
    // Asked first, and connected with a time-out: psql itself waits on a silent server without end.
    if (const std::string silence = pgSilence(r, false); !silence.empty())
        die("psql was not started: " + silence + ", then run the command again.");
    if (const std::string silence = pgSilence(r); !silence.empty())
        die("psql was not started: " + silence + ".");
    std::vector<std::string> argv{r.pgbin + "/psql", "-X",
                                  r.ownerConninfo + " connect_timeout=" + connectTimeoutSeconds};
    argv.insert(argv.end(), r.opt.extra.begin(), r.opt.extra.end());
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    std::fflush(nullptr);
    ::execv(args[0], args.data());
    die("psql could not be run (" + std::string(std::strerror(errno)) + ")");
}

} // namespace instance
