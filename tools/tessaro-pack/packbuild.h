#pragma once

#include <QString>

namespace tessaro::pack {

// Encrypts every top-level file of folder into a new package archive (members stored: the
// encrypted bytes do not compress). Warnings about files that the folder's rules.json names but
// the folder lacks go to stderr; returns how many were printed.
int BuildPackage(const QString &folder, const QString &archive, const QString &password);

// Lays a package out as the program does in its temporary folder: the archive copied in as
// "arhive.zip", its members extracted below "encrypt/", the plaintexts beside them.
void UnpackPackage(const QString &archive, const QString &folder, const QString &password);

} // namespace tessaro::pack
