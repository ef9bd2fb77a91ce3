// Helpers for the runner tests: argument vectors for execv, and a clock.
#pragma once

#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

namespace kcptest {

// Owns the strings of an argument vector and the null-terminated array of
// pointers to them that execv takes.
class Argv {
public:
    Argv(std::initializer_list<std::string> args) : Argv(std::vector<std::string>(args)) {}
    explicit Argv(std::vector<std::string> args) : args_(std::move(args))
    {
        for (auto &arg : args_) {
            pointers_.push_back(arg.data());
        }
        pointers_.push_back(nullptr);
    }
    Argv(const Argv &) = delete;
    Argv &operator=(const Argv &) = delete;
    char *const *get() { return pointers_.data(); }

private:
    std::vector<std::string> args_;
    std::vector<char *> pointers_;
};

// The vector of "/bin/sh -c script".
inline std::vector<std::string> shell(const std::string &script)
{
    return {"sh", "-c", script};
}

inline double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace kcptest
