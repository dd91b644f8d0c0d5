#pragma once
// What corvane-client takes: its options and its steps, each with how it is written and what it
// does. The program runs only what is listed here, and --help prints the list.

#include <span>
#include <string>
#include <string_view>

namespace client {

struct Usage {
    std::string_view name;  // a step: the word before its first colon; an option: up to its '='
    std::string_view form;  // as it is written
    std::string_view does;
};

inline constexpr Usage kClientSteps[] = {
    {"pipes", "pipes", "connects the reply pipe, then the push pipe, each printing its probe"},
    {"reply-pipe", "reply-pipe", "connects the reply pipe alone"},
    {"push-pipe", "push-pipe", "connects the push pipe alone"},
    {"main", "main", "connects the main pipe, which the requests go out on"},
    {"hello", "hello", "says hello with --token, --supported and --required"},
    {"legacy-hello", "legacy-hello", "says hello as an older client does, in a request record"},
    {"activate", "activate:KEY", "activates this client; KEY (the request id) comes back in a push for every key"},
    {"key", "key:VK[:CHAR[:FLAGS]]", "sends one key: its virtual key, its character and the request's flags"},
    {"caret", "caret:X:Y", "says the caret moved to X,Y"},
    {"packet", "packet:TYPE[:REQUEST[:FLAGS]]", "sends a request of any type, with its id and flags"},
    {"raw", "raw:BYTES", "sends a hello record cut or padded to BYTES bytes"},
    {"read", "read:MS",
     "reads and prints what comes for MS milliseconds; fails at once when the server has closed the pipes"},
    {"until-reply", "until-reply:KIND", "reads until a reply of that kind comes"},
    {"until-push", "until-push:KIND[:TEXT]", "reads until a push of that kind (and text) comes"},
    {"pushes", "pushes:N", "reads until N more pushes came"},
    {"wait-closed", "wait-closed", "waits for the server to close the main pipe"},
    {"die", "die", "ends this process with SIGKILL, as a client that crashes"},
    {"until-file", "until-file:PATH",
     "reads on until PATH exists (the caller says when to go on); fails once the caller is gone"},
    {"aux", "aux:TEXT", "sends one command on the aux pipe and prints its answer"},
    {"aux-size", "aux-size:BYTES", "sends an aux command BYTES bytes long"},
    {"log", "log:TEXT", "writes one record to the server's diagnostic log"},
    {"stats", "stats:EVENT[,EVENT...]",
     "sends one statistics frame; an EVENT is unix-ms/cjk/latin/digit/punct/other"},
    {"type", "type:KEYS",
     "types KEYS, each key once the one before is answered; {bs} {esc} {enter} {tab} {pgup} {pgdn} "
     "name those keys and {caps} turns Caps Lock on or off, anywhere in KEYS"},
    {"page", "page",
     "prints the candidate page that answers the last request, waiting for it; right after "
     "another page, the next one"},
    {"interactive", "interactive", "types each line of standard input as type: does and prints the page after it"},
};

inline constexpr Usage kClientOptions[] = {
    {"--client-id=", "--client-id=N", "the client id the pipes and the requests carry"},
    {"--foreign-pid", "--foreign-pid", "a client id naming another process than this one"},
    {"--token=", "--token=N", "the hello's token"},
    {"--supported=", "--supported=N", "the features the hello says this client supports"},
    {"--required=", "--required=N", "the features the hello says this client needs"},
    {"--no-read-push", "--no-read-push", "leaves the push pipe unread"},
    {"--hex", "--hex", "prints every reply and push in hex as well"},
    {"--folder=", "--folder=DIR", "the pipes' folder, without the runtime folder's owner check"},
    {"--wait-server=", "--wait-server=MS", "keeps trying the first connection while the server starts"},
    {"--server-pid=", "--server-pid=PID", "the server's process: --wait-server stops trying once it has ended"},
    {"--quiet-pushes", "--quiet-pushes", "reads every push but prints only those that commit text"},
    {"--source-pid=", "--source-pid=N", "the process id a statistics frame claims (default this process's)"},
    {"--quiet", "--quiet",
     "prints no connections, probes, replies or pushes: only pages, the text each key commits and failures"},
    {"--caret=", "--caret=X,Y", "the caret every request carries (else the request's default)"},
    {"--help", "--help, -h", "prints this list and ends"},
};

// The entry of `table` that `word` names: a step by the word before its first colon, an option
// as a whole word or, for one that takes a value, by its start up to the '='. Null for none.
const Usage* find_usage(std::span<const Usage> table, std::string_view word);
// What --help prints: how the program is called, then each option and each step on a line.
std::string help_text();

}  // namespace client
