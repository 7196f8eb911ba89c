#pragma once

#include <istream>
#include <memory>
#include <string>

// A file or standard input ("-") as a binary stream that keeps the system's
// reason when a read fails. A plain stream reports a read error as the end
// of the input, so a directory or a closed standard input would read as
// empty; here the caller can tell the two apart.
class InputFile {
public:
    // Throws std::runtime_error with the path and the reason when the file
    // cannot be opened.
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    std::istream& Stream();
    // How the user named it: the path, or "standard input".
    const std::string& Name() const { return name_; }
    // The errno of the first failed read, 0 while every read succeeded.
    int Error() const;

private:
    class Buffer;
    std::string name_;
    std::unique_ptr<Buffer> buffer_;
    std::unique_ptr<std::istream> stream_;
};
