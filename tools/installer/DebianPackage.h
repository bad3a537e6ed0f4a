#pragma once
// Recognises a Debian binary package by its content, not its name: an ar archive whose first
// member is "debian-binary".

#include <string>

class DebianPackage
{
public:
    enum class Kind { debian, notDebian, unreadable };

    static Kind examine(const std::string& path);
};
