#pragma once
// The install classes of the update-info documents, in one table: where a
// class's files go below the device folder, whether they are chart images
// (judged by time, reduced), whether a product of the class is recorded in
// the map list and how that list names it. Beside it, the two record names
// that take a file away instead of installing one.
//
// It sits here, below the run and the map database, because both read it.

#include <span>
#include <string>
#include <string_view>

// A serial prefix of one of the maker's editions and the name the map list
// gives it (not translated).
struct CEditionName {
    std::string_view strPrefix;  // the serial's first three characters, upper case
    std::string_view strName;
};

struct CItemClass {
    // The class code in lower case. Documents may write it in any letter case;
    // the map list's class text is compared with it exactly.
    std::string_view strCode{};
    // The folder below the device folder, "/" at both ends; for the map class
    // the document's install path goes between it and a closing "/".
    std::string_view strFolder{};
    bool bMap = false;    // the map class: its records carry bMap
    bool bChart = false;  // chart images: judged by time, not digest, and reduced
    // A product URL of this class records the serial in the map list (the
    // lookup reads a URL's class as three characters at most).
    bool bRecordsSerial = false;
    // The map list's name for the class: the edition's name after
    // strEditionLead when the serial's prefix is listed, else strListName.
    // Empty: the list shows the stored class text as it is.
    std::string_view strListName{};
    std::string_view strEditionLead{};
    std::span<const CEditionName> editions{};
};

// Every class of the table.
std::span<const CItemClass> ItemClasses();
// The class of a code in any letter case; a code not in the table, also an
// empty one, gives the class whose files go straight into the device folder.
const CItemClass& ItemClassOf(std::string_view strCode);

// A record whose path ends in ".revoked" renames the file it names without
// that ending to the record's path; one ending in ".delete" deletes it. The
// ending is compared exactly: "x.Revoked" is an ordinary file of that name.
enum class ERemovalKind { None, Revocation, Deletion };
ERemovalKind RemovalKindOf(const std::string& strPath);
// The file a revocation or deletion record acts on: its path without the
// ending; any other path unchanged.
std::string RemovedFilePath(const std::string& strPath);
