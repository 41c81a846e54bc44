#pragma once
// The documents of a complete update of one serial, kept beside the store of
// verified item files, so that a card can be repaired from the files on this
// computer without a word to the update service: the lookup's reply as the
// service sent it, every update-info document (its URL, class and bytes, in
// the reply's order) and the licence text accepted with them, with its URL.
//
// The store's folder holds, for each serial kept,
//   documents/<SERIAL>/set            the kept set, one file (below)
//   documents/<SERIAL>/<random>.tmp   a set being written
// A set is written whole into a temporary file of the serial's folder,
// flushed, renamed over "set" and the folder flushed, all under an exclusive
// lock of that folder: a crash leaves the older set or the newer one, never a
// mix, and the next writer removes what a crashed one left. Everything goes
// through descriptors of the store's folders, on regular files only, and no
// symbolic link is followed. A serial names a folder only when it is plain
// letters, digits and '-'.
//
// The file "set" is a header line, then fields of a name, a space, the
// field's length in bytes in decimal, a line feed, the bytes and a line feed:
//   kestrel-kept-documents 1
//   serial <n>          the serial, as the folder is named
//   lookup-reply <n>    the reply, every byte as it arrived
//   licence-url <n>
//   licence <n>         the licence's bytes as they arrived
//   documents <count>   (a count, no bytes follow)
//   url <n>, class <n>, body <n>   for each document, in the reply's order
//   end
// A file that does not read exactly so is no set.

#include <string>
#include <string_view>
#include <vector>

struct CKeptDocument {
    std::string strUrl;
    std::string strClass;  // the class code the lookup read from the URL
    std::string strBytes;  // the document as it arrived
};

struct CDocumentSet {
    std::string strLookupReply;
    std::vector<CKeptDocument> documents;
    std::string strLicenceUrl;
    std::string strLicenceText;
};

// A serial that may name a folder: 1 to 64 of A-Z, a-z, 0-9 and '-'.
bool IsKeepableSerial(std::string_view serial);

class CKeptDocuments {
public:
    enum class ERead {
        Read,     // the set is in hand
        None,     // no set is kept for the serial (or there is no store)
        Unsafe,   // the serial cannot name a folder
        Damaged,  // the file is there but is no set (errno may tell why)
    };

    // The documents kept in the store's folder strStoreFolder.
    explicit CKeptDocuments(std::string strStoreFolder);

    // Keeps the set of strSerial in place of an earlier one, making the
    // store's folder (0700) when it is missing. False (errno set; EINVAL for
    // an unsafe serial) when it is not kept; an older set then stays.
    bool Keep(const std::string& strSerial, const CDocumentSet& set) const;
    ERead Read(const std::string& strSerial, CDocumentSet& set) const;
    // A set of strSerial reads whole.
    bool Has(const std::string& strSerial) const;
    // The serials with a kept set, in name order.
    std::vector<std::string> Serials() const;

private:
    std::string m_strFolder;
};
