#pragma once

#include <QString>

namespace tessaro {

// The driver's parameter file Mirvalt.xml (a windows-1251 XML document). Only StorageType is
// read: 0 keeps the logical devices in the machine-wide registry, anything else in the user's.
class TXmlDriverParams
{
public:
    int StorageType() const { return FStorageType; }
    void SetStorageType(int value) { FStorageType = value; }

    void SetDefaults() { FStorageType = 1; }
    // Throws Exception when the file is missing, is not XML or lacks Root/StorageType.
    void Load(const QString &fileName);
    void Load() { Load(GetParamsFileName()); }
    // Writes a new document holding StorageType; throws EInOutError when it cannot be written.
    void Save(const QString &fileName) const;
    void Save() const { Save(GetParamsFileName()); }

    // The all-users copy when it exists, else the per-user one.
    static QString GetParamsFileName();

private:
    int FStorageType = 1;
};

// The storage type, read from Mirvalt.xml once per process; a file that cannot be read is
// logged and gives 1 (the user's registry).
int GetStorageType();
// Forgets the cached value so the next GetStorageType reads the file again (for tests).
void ResetStorageTypeCache();

} // namespace tessaro
