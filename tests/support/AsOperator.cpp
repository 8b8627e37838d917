/*
 * Runs step in a forked child, which drops to uid and gid 65534 only when its effective uid is 0,
 * and returns the text the child writes to a pipe. The child exits 3 when it cannot drop its
 * rights and 4 on a short write, and either exit makes the parent return "child failed".
 */
#include "support/AsOperator.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

std::string AsOperator(const std::function<std::string()>& step) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(3);
        }
        const std::string result = step();
        const bool sent = ::write(pipeEnds[1], result.data(), result.size()) ==
                          static_cast<ssize_t>(result.size());
        ::_exit(sent ? 0 : 4);
    }
    ::close(pipeEnds[1]);
    std::string result;
    char chunk[256];
    // The parent reads to end of file before waitpid, so a result larger than the pipe's buffer
    // cannot leave the child blocked in write.
    for (ssize_t got; (got = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0;) {
        result.append(chunk, static_cast<size_t>(got));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
    return result;
}
