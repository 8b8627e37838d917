// Permission bits do not stop root, and CI runs the tests as root: a step that needs an
// operator's rights runs in a child process as an operator account (nobody) instead.
#pragma once

#include <functional>
#include <string>

// Runs step in a child process, as nobody when the tests run as root, and returns what the
// step returned, or "child failed" when the child could not run it.
std::string AsOperator(const std::function<std::string()>& step);
