#pragma once
// While the object lives, opening any file fails with EMFILE: the process's limit of open files
// is lowered to the descriptors already in use. Tests run as root, so permissions cannot make an
// existing file unopenable; this can. Use it only on the main thread of a test with no other
// threads opening files.

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tk::test {

class NoFreeFileDescriptors {
public:
    NoFreeFileDescriptors()
    {
        EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &m_saved), 0);
        const int next = ::dup(0); // the lowest free descriptor
        EXPECT_GE(next, 0);
        ::close(next);
        rlimit lowered = m_saved;
        lowered.rlim_cur = static_cast<rlim_t>(next);
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    ~NoFreeFileDescriptors() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    NoFreeFileDescriptors(const NoFreeFileDescriptors&) = delete;
    NoFreeFileDescriptors& operator=(const NoFreeFileDescriptors&) = delete;

private:
    rlimit m_saved{};
};

} // namespace tk::test
