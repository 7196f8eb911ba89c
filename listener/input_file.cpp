/*
 * Reads a file or standard input through a std::istream over plain read calls. The stream reports
 * a failed read and the end of the input alike, so the buffer keeps the errno of the failure, and
 * Error() tells the two apart once the stream has stopped.
 */
#include "listener/input_file.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <streambuf>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

class InputFile::Buffer : public std::streambuf {
public:
    Buffer(int fd, bool owned) : fd_(fd), owned_(owned), data_(64 * 1024) {}
    ~Buffer() override
    {
        if (owned_)
            ::close(fd_);
    }
    int error = 0;

protected:
    int_type underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        // A failure is final: later reads on the stream get end of file without another system
        // call.
        if (error)
            return traits_type::eof();
        for (;;) {
            const ssize_t got = ::read(fd_, data_.data(), data_.size());
            if (got > 0) {
                setg(data_.data(), data_.data(), data_.data() + got);
                return traits_type::to_int_type(*gptr());
            }
            if (got < 0 && errno == EINTR)
                continue;
            // A read of 0 bytes is the real end and leaves `error` at 0.
            if (got < 0)
                error = errno;
            return traits_type::eof();
        }
    }

private:
    int fd_;
    bool owned_;
    std::vector<char> data_;
};

InputFile::InputFile(const std::string& path) : name_(path == "-" ? "standard input" : path)
{
    int fd = STDIN_FILENO;
    if (path != "-") {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    }
    // Standard input is only borrowed: the buffer closes just a descriptor opened here.
    buffer_ = std::make_unique<Buffer>(fd, path != "-");
    stream_ = std::make_unique<std::istream>(buffer_.get());
}

InputFile::~InputFile() = default;

std::istream& InputFile::Stream()
{
    return *stream_;
}

int InputFile::Error() const
{
    return buffer_->error;
}
