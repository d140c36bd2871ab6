/*
 * Turns the words after scripts/backend into an Options value, or into one refusal text that says
 * nothing was done, and builds the command lines that messages advise. Two tables drive it: the
 * options with their names and value kinds, and the commands with the options each accepts and the
 * function that runs it. Parsing looks up the command's row first, then judges each further word
 * against that row, and checks the collected values last. The usage texts are printed from the
 * same tables, so what is accepted and what is shown stay in step. Nothing here runs a command or
 * touches a folder.
 */
#include "Commands.h"

#include "CommandSteps.h"
#include "Decide.h"
#include "Instance.h"

#include "common/Text.h"

#include <algorithm>
#include <cctype>

namespace instance {

namespace {

// One option as both the parser and the usage text read it. The bit links it to a command's set of
// accepted options and to its member of Options in valueOf.
struct OptionRow {
    Option bit;
    const char* name;  // --name
    const char* value; // its value's name in the usage, nullptr for a flag
    const char* alias; // a short form, or nullptr
};
// A row with a value name needs a case in valueOf, and a flag must have none: the parser tells the
// two apart by valueOf's answer, and puts the value name into its refusals, where a null pointer
// would be undefined behaviour. A new flag also needs its own branch in parseArguments, or it is
// accepted without effect.
const OptionRow optionRows[] = {
    {DataOption, "--data", "DIR", nullptr},      {PortOption, "--port", "N|auto", nullptr},
    {KeyOption, "--key", "KEY", nullptr},        {GatewayOption, "--gateway", "PATH", nullptr},
    {EphemeralOption, "--ephemeral", nullptr, nullptr}, {EnvFileOption, "--env-file", "FILE", nullptr},
    {AppUrlOption, "--app-url", "URL", nullptr}, {YesOption, "--yes", nullptr, "-y"},
};

const OptionRow* optionNamed(std::string_view name)
{
    // The alias is tested for null before it is compared, because comparing a string_view with a
    // null pointer is undefined. Only whole names match, so --eph is unknown, and a word with
    // =VALUE must be cut before it gets here.
    for (const OptionRow& o : optionRows)
        if (name == o.name || (o.alias && name == o.alias))
            return &o;
    return nullptr;
}

// Where an option's value is stored in o. The null answer for flags is what tells parseArguments
// to take no value and to refuse one given with =.
std::string* valueOf(Options& o, Option bit)
{
    switch (bit) {
    case DataOption: return &o.data;
    case PortOption: return &o.port;
    case KeyOption: return &o.key;
    case GatewayOption: return &o.gateway;
    case EnvFileOption: return &o.envFile;
    case AppUrlOption: return &o.appUrl;
    default: return nullptr;
    }
}

// Takes a string_view so that it can test any word; the bare word help counts only in place of the
// command, and is tested there.
bool isHelp(std::string_view word) { return word == "--help" || word == "-h"; }

// A word as a refusal names it: an empty one is seen as "", one with blanks in quotes.
std::string shown(const std::string& word)
{
    if (word.empty())
        return "\"\"";
    return word.find_first_of(" \t") == std::string::npos ? word : "'" + word + "'";
}

// A path given with a ~ the shell did not expand (after = or in quotes): taken as it is, it would
// be a folder named ~ in the working folder. Why it is refused, empty where none is.
std::string unexpandedHome(const Options& o, unsigned given)
{
    // Only values that name a path are looked at, and only those given on the command line: the
    // default data folder has no bit in given, so it passes unexamined.
    const std::pair<Option, const std::string*> paths[] = {
        {DataOption, &o.data}, {EnvFileOption, &o.envFile}, {GatewayOption, &o.gateway}};
    for (const auto& [bit, value] : paths) {
        if (!(given & bit) || value->empty() || (*value)[0] != '~')
            continue;
        // The lookup cannot give null, since all three names are rows of optionRows. A path option
        // added to the list above needs its name in this choice too, or the last one would be
        // named for it.
        const std::string name = optionNamed(bit == DataOption ? "--data" : bit == EnvFileOption ? "--env-file" : "--gateway")->name;
        const size_t slash = value->find('/');
        // For ~ann/b the slash is at 4, so user is the 3 characters "ann" and rest is "/b". For
        // ~/b the slash is at 1, so user is empty and the advice becomes $HOME/b. A bare ~ has no
        // slash: both parts are empty and the advice is $HOME.
        const std::string user = value->substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
        const std::string rest = slash == std::string::npos ? std::string() : value->substr(slash);
        return name + " " + shown(*value) + " begins with ~, which the shell did not expand (it does so only at the "
            "start of a word, not after = nor in quotes), so it would name a folder ~ in the working folder. Give the "
            "path in full: " + (user.empty() ? name + " $HOME" + rest : "the path of " + user + "'s home folder in place of ~" + user);
    }
    return {};
}

} // namespace

// The words are joined by common::commandLine rather than by hand, as are those of the two
// functions below, so one rule decides how a word is written in all advice.
std::string backendCommand(const std::string& command, const std::vector<std::string>& words)
{
    std::vector<std::string> all{"scripts/backend", command};
    all.insert(all.end(), words.begin(), words.end());
    return common::commandLine(all);
}

// Gives, for owner ann and the command status, a line such as: runuser -u ann -- scripts/backend
// status --data DIR. The -- ends runuser's own options, so those of the command are left to the
// command.
std::string asOwner(const std::string& owner, const Options& o)
{
    // The owner's default folder is another one: --data is named.
    return common::commandLine({"runuser", "-u", owner, "--"}) + " " + onFolder(o, o.data);
}

// Repeats the command as it was typed, with its data folder replaced by data, so that its other
// options and words survive in the advice.
std::string onFolder(const Options& o, const std::string& data)
{
    // With no recorded words the command alone stands in, which keeps words non-empty for the
    // insertion after its first element below.
    std::vector<std::string> words = o.words.empty() ? std::vector<std::string>{o.command} : o.words;
    bool named = false;
    // The scan starts after the command and ends at --, since a --data beyond it belongs to psql.
    // Each --data before it is rewritten, in either spelling: left with its old value, a second
    // one would contradict the first and be refused by parseArguments.
    for (size_t i = 1; i < words.size() && words[i] != "--"; ++i) {
        if (words[i] == "--data" && i + 1 < words.size()) {
            words[++i] = data;
            named = true;
        } else if (words[i].rfind("--data=", 0) == 0) {
            words[i] = "--data=" + data;
            named = true;
        }
    }
    // Placed directly after the command, so it comes before any -- and is read as an option of the
    // backend.
    if (!named)
        words.insert(words.begin() + 1, {"--data", data});
    words.insert(words.begin(), "scripts/backend");
    return common::commandLine(words);
}

// The one list of commands, in the order the usage prints them. It is built on the first call and
// const from then on, so the row pointers that commandNamed returns and Options keeps stay valid
// until the program ends.
const std::vector<CommandRow>& commands()
{
    static const unsigned startOptions = DataOption | PortOption | KeyOption | GatewayOption | EphemeralOption | EnvFileOption;
    static const std::vector<CommandRow> table{
        {"start", startOptions, nullptr, false, true, true, false, NoFolder::Make, runStart,
         "Starts the backend of the data folder (made when it is not there) and prints its URL and key.", false},
        {"stop", DataOption | YesOption, nullptr, false, true, false, true, NoFolder::Stops, runStop,
         "Stops the folder's gateway and PostgreSQL (it asks nothing: --yes is taken as reset takes it).", false},
        {"status", DataOption | GatewayOption | EnvFileOption, nullptr, false, false, false, true, NoFolder::Missing, runStatus,
         "Says whether the folder's backend runs (exit 0), or not (exit 3), and which build its gateway is (--gateway: "
         "the build to compare with).", false},
        {"reset", DataOption | YesOption, nullptr, false, true, false, false, NoFolder::Nothing, runReset,
         "Stops the backend and deletes every user, row and file of the folder (asks first, unless --yes).", true},
        {"create-user", DataOption, "EMAIL", false, true, false, false, NoFolder::Refuse, runCreateUser,
         "Makes a user; the password is asked for, or read from standard input.", false},
        {"set-password", DataOption, "EMAIL", false, true, false, false, NoFolder::Refuse, runSetPassword,
         "Gives a user a new password (a reset, as no web serves one here); asked for, or read from standard input.", false},
        {"psql", DataOption, nullptr, true, false, false, false, NoFolder::Refuse, runPsql,
         "Runs psql on the folder's database; the words after -- go to psql.", true},
        {"ensure-running", startOptions | AppUrlOption, nullptr, false, true, true, false, NoFolder::Make,
         runEnsureRunning,
         "Starts the backend unless it runs, brings its schema up to this build's, and makes a demo user on first use.", false},
        {"adopt", DataOption, nullptr, false, true, false, false, NoFolder::Refuse, runAdopt,
         "Makes this folder the one folder of the database it records outside it (after a move or a copy).", false},
        {"certificate-path", DataOption, nullptr, false, false, false, false, NoFolder::Refuse, runCertificatePath,
         "Prints where the folder's certificate is, which a client of the backend trusts alone (the first start "
         "makes it).", false, false},
    };
    return table;
}

// Null for a name that is no command; parseArguments relies on this both to refuse a command and
// to search for one among later words.
const CommandRow* commandNamed(std::string_view name)
{
    for (const CommandRow& c : commands())
        if (name == c.name)
            return &c;
    return nullptr;
}

// For create-user this gives: usage: scripts/backend create-user EMAIL [--data DIR]. Options
// follow in the order of optionRows, not in that of the command line.
std::string usage(const CommandRow& c)
{
    std::string line = std::string("usage: scripts/backend ") + c.name;
    if (c.word)
        line += std::string(" ") + c.word;
    for (const OptionRow& o : optionRows)
        if (c.options & o.bit)
            line += std::string(" [") + o.name + (o.value ? std::string(" ") + o.value : std::string()) + "]";
    if (c.passesRest)
        line += " [-- PSQL-ARGUMENTS...]";
    return line;
}

std::string usageOfAll()
{
    std::string text = "usage:\n";
    // substr(7) drops "usage: ", the 7 characters every line from usage begins with; a change to
    // that prefix must change this number.
    for (const CommandRow& c : commands())
        text += "  " + usage(c).substr(7) + "\n      " + c.what + "\n";
    text += "options:\n"
            "  --data DIR       the data folder; by default ~/.local/share/telmora/backend, or\n"
            "                   $XDG_DATA_HOME/telmora/backend when that is an absolute path\n"
            "  --port N|auto    the folder's port, kept for its next starts (";
    text += std::string(defaultPort) + " until one is\n"
            "                   given); auto picks a free one\n"
            "  --key KEY        the publishable key the gateway takes; this build's when left out\n"
            "  --gateway PATH   the gateway program to run, and the one status compares the running\n"
            "                   gateway with; this build's when left out\n"
            "  --ephemeral      turns off fsync (throwaway test instances only: refused on a folder\n"
            "                   whose backend ran without it)\n"
            "  --env-file FILE  writes the instance's URL, key, certificate (the path that start and\n"
            "                   status print as Certificate:), connection string and outbox as JSON\n"
            "  --app-url URL    where the application started next talks to its backend\n"
            "  --yes, -y        answers reset's question yes\n";
    return text;
}

// A refusal is told only through error, which is written but never cleared, so the caller passes
// it empty and reads it before using the result: the Options returned with it are only partly
// filled. Help sets o.help and skips the checks not yet reached, so create-user --help needs no
// EMAIL. With no words at all, both help and error are set.
Options parseArguments(const std::vector<std::string>& args, const std::string& defaultData, std::string& error)
{
    Options o;
    o.data = defaultData;
    if (args.empty() || isHelp(args[0]) || args[0] == "help") {
        if (args.empty())
            error = "no command was given; nothing was done.\n" + usageOfAll();
        o.help = true;
        return o;
    }
    o.command = args[0];
    // The words are kept as given, command included, because onFolder rebuilds the line from them.
    o.words = args;
    o.row = commandNamed(o.command);
    if (!o.row) {
        // Options before the command: the command line is shown as it is taken, command first.
        if (o.command.size() > 1 && o.command[0] == '-') {
            // For --data /x status, the words at 0 and 1 name no command and the one at 2 does, so
            // the line shown is scripts/backend status --data /x. The first word that is a
            // command's name is taken.
            for (size_t i = 1; i < args.size(); ++i) {
                const CommandRow* c = commandNamed(args[i]);
                if (!c)
                    continue;
                std::vector<std::string> words;
                for (size_t j = 0; j < args.size(); ++j)
                    if (j != i)
                        words.push_back(args[j]);
                error = "the command comes first: " + backendCommand(c->name, words) + "; nothing was done.\n" + usage(*c);
                return o;
            }
            error = "no command was given before " + o.command + "; nothing was done.\n" + usageOfAll();
            return o;
        }
        error = "unknown command: " + shown(o.command) + "; nothing was done.\n" + usageOfAll();
        return o;
    }
    const CommandRow& c = *o.row;
    // Records the reason with this command's usage and gives back o as filled so far, so a caller
    // can return it in one statement. It captures o and error by reference, hence sees what the
    // loop has read up to then.
    auto refuse = [&](const std::string& why) {
        error = why + "; nothing was done.\n" + usage(c);
        return o;
    };
    // Words that go to psql are said to go after --.
    const std::string rest = c.passesRest ? std::string(" (words for ") + c.name + " go after --)" : std::string();
    // The bits of the options that came with a value. Flags leave the loop's turn before their bit
    // would be set, so repeating --yes is harmless.
    unsigned given = 0;
    bool wordTaken = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (isHelp(a)) {
            o.help = true;
            return o;
        }
        if (a == "--") {
            if (!c.passesRest)
                return refuse(std::string("scripts/backend ") + c.name + " passes no words on (--)");
            // What follows is copied unread, so even --help there goes to psql: psql -- -c "select
            // 1" leaves the two words -c and select 1 in extra. It may be empty.
            o.extra.assign(args.begin() + long(i) + 1, args.end());
            break;
        }
        // A lone - is not taken for an option and is judged as a plain word below.
        if (a.size() > 1 && a[0] == '-') {
            // Only a word with two dashes is split, at its first =, so --key=a=b has the value
            // a=b. Without = the position is npos and the whole word is the name.
            const size_t eq = a.rfind("--", 0) == 0 ? a.find('=') : std::string::npos;
            const std::string name = a.substr(0, eq);
            const OptionRow* option = optionNamed(name);
            if (!option)
                return refuse("unknown option " + a + rest);
            // Known options the command does not accept are told apart from unknown ones, so that
            // the refusal names the right mistake; an alias is reported by its full name.
            if (!(c.options & option->bit))
                return refuse(std::string("scripts/backend ") + c.name + " takes no " + option->name + rest);
            std::string* into = valueOf(o, option->bit);
            if (!into) {
                if (eq != std::string::npos)
                    return refuse(std::string(option->name) + " takes no value (" + a + ")");
                if (option->bit == YesOption)
                    o.yes = true;
                else if (option->bit == EphemeralOption)
                    o.ephemeral = true;
                continue;
            }
            std::string value;
            if (eq != std::string::npos) {
                value = a.substr(eq + 1);
            } else {
                // A next word that is an option is no value: the value was left out.
                if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0 || isHelp(args[i + 1])
                    || optionNamed(args[i + 1]))
                    return refuse(std::string(option->name) + " needs a value (" + option->value + ")");
                value = args[++i];
            }
            // An empty port is let through, because the port check after the loop refuses it with
            // the values a port may have.
            if (value.empty() && option->bit != PortOption)
                return refuse(std::string(option->name) + " needs a value (" + option->value + ")");
            // Given twice, either could be the one meant: a reset of the other folder would be no undo.
            if ((given & option->bit) && *into != value)
                return refuse(std::string(option->name) + " is given twice (" + shown(*into) + ", then " + shown(value)
                              + ")");
            *into = value;
            given |= option->bit;
            o.dataGiven = o.dataGiven || option->bit == DataOption;
            continue;
        }
        // Only the first plain word is taken; a second one, or one for a command that has no word,
        // falls through to the refusal at the end of the loop.
        if (c.word && !wordTaken) {
            // An address that cannot sign in would make a user no one can be.
            if (!common::normalEmail(a))
                return refuse(shown(a) + " is no " + c.word
                              + " that can sign in: an address of ASCII characters with one @ and no blanks");
            o.email = a;
            wordTaken = true;
            continue;
        }
        return refuse(std::string("scripts/backend ") + c.name + " takes no word " + shown(a) + rest);
    }
    // Tested after the loop, as the word may stand before or after the options.
    if (c.word && !wordTaken)
        return refuse(std::string("scripts/backend ") + c.name + " needs its " + c.word);
    // Refused as given, before anything is made: an empty port is no port, and 0 would be a new
    // free port at every start; a line break in the key would be a line of backend.conf's own.
    if ((given & PortOption) && !parsePortSetting(o.port))
        error = "--port " + (o.port.empty() ? std::string("\"\"") : o.port) + " is no port; nothing was done. Give "
            + common::portSettingWords() + " (--port N, or --port auto).";
    else if (o.key.find_first_of("\n\r") != std::string::npos)
        error = "--key holds a line break, which backend.conf cannot record; nothing was done. Give the key on one "
                "line.";
    // Advice to move the backend to a port that is none could not be followed.
    else if (const auto app = appPort(o.appUrl); app && !isPort(*app))
        error = "--app-url " + o.appUrl + " names port " + std::to_string(*app)
            + ", which is no port; nothing was done. Telmora talks to its backend on " + common::portWords() + ": build it "
              "for one (cmake -S . -B build -DTELMORA_SUPABASE_URL=https://127.0.0.1:" + defaultPort + ").\n" + usage(c);
    else if (o.data.empty())
        error = "--data needs a folder; nothing was done.\n" + usage(c);
    else if (const std::string why = unexpandedHome(o, given); !why.empty())
        return refuse(why);
    return o;
}

} // namespace instance
