// The shell link object, IShellLinkA with its IPersistFile, for the life of
// one object: the one way the setup reads and saves a shortcut. The object
// is free-threaded; a multithreaded apartment serves it and, unlike a
// single-threaded one, makes no hidden window. COM is initialised for the
// calling thread while the object lives.
#pragma once

#include <string>

#include "platform/os.h"

class ShellLink {
  public:
    ShellLink();
    ~ShellLink();
    ShellLink(const ShellLink&) = delete;
    ShellLink& operator=(const ShellLink&) = delete;

    // Whether COM and the object with its file interface are there.
    explicit operator bool() const { return file_ != nullptr; }

    // What a link holds.
    struct Fields {
        std::string target;
        std::string folder;
        std::string icon;
        int iconIndex = 0;
    };
    // Loads the link at `path` and reads its target, working folder and
    // icon; false when it cannot be read.
    bool Load(const std::string& path, Fields* fields);
    // Saves a link to `path` with the fields, shown normally. A path that
    // does not convert whole is not saved under a truncated name.
    bool Save(const std::string& path, const Fields& fields);

  private:
    bool comReady_ = false;
    IShellLinkA* link_ = nullptr;
    IPersistFile* file_ = nullptr;
};
