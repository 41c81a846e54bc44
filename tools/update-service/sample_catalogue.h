#pragma once
// The sample catalogue: a small but realistic product catalogue for the local
// update service, used by the tests and the demo. Generation is deterministic
// (the same bytes every time), so every digest it lists is stable.
//
//   ABC12345 "Alps 2024", three update-info documents:
//     class=map  alps_north.map, alps_south.map, alps_relief.map (maps/Alps/) and
//                the revocation alps_old.map.revoked
//     class=aip  chart images LOWI_ad.aip 600x400, LOWS_ad.aip 999x400 (just under
//                the 1,200,000-byte budget), LSZH_app.aip 1000x400 (exactly the
//                budget) and LOWW_vac.aip 1400x1000, the fpk chart alps_route.fpk
//                640x480, the pdf chart LOWI_info.pdf
//     class=dat  waypoints edairfields.pts (installed as edpublic.pts) and
//                alps_ulm.pts, airspace alps_airspace.txt, the deletion
//                old_airspace.txt.delete
//   KES00042 "Österreich Süd": one aip document with LOWG_ad.aip 600x400
//   any other serial (e.g. ZZZ99999): status 404, "Unknown map serial"
//   licence/agreement_{DE,EN,FR}.txt (UTF-8; DE and FR with CR LF line ends)
//   iPhone/W020N90.DEM (57,600,000 bytes) and iPhone/W020N90.HDR (341 bytes)
//   tls/ the service's certificate, made with the catalogue
//
// Item files live in www/files/<serial>/<id>; the documents are templates
// (www/updatemanager/info/*.xml.in) whose rootURL names the service's own HTTP
// address. A completed catalogue holds sample-catalogue.txt, written last,
// from which LoadSampleCatalogueInfo reads the description below.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Raise whenever the generated content changes, so that a catalogue left by an
// older generator is not taken for the current one.
constexpr int kSampleCatalogueVersion = 1;

struct CSampleItem {
    enum EKind { File, Revocation, Deletion };

    std::string m_strId;           // updateinfo id, the file name under www/files/<serial>/
    std::string m_strClass;        // class attribute as the document writes it
    std::string m_strLogicalName;  // LogicalName
    std::int64_t m_nSize = 0;      // UpdateSize, the size of the served file
    std::string m_strMd5;          // ActualHash: lower-case MD5 of the served file
    std::string m_strTimestamp;    // ActualFileTimestamp, "15.06.2024 12:00:00"
    // Where the record lands, relative to the destination folder ("/" separated);
    // for a revocation or deletion the record's own path (".revoked", ".delete").
    std::string m_strInstallPath;
    EKind m_eKind = File;
    bool m_bChartImage = false;  // 2534-byte header + JPEG (aip/fpk, not pdf)
    int m_nWidth = 0;            // chart image size in pixels
    int m_nHeight = 0;
    bool m_bOversized = false;  // decoded pixels reach the 1,200,000-byte budget
};

struct CSampleProduct {
    std::string m_strSerial;
    std::string m_strName;  // as a client makes it from the reply, UTF-8
    // Update-info URLs relative to /updatemanager/, in reply order, with "&#38;"
    // already resolved ("info/ABC12345_map.xml?map=ABC12345&class=map").
    std::vector<std::string> m_documents;
    std::vector<CSampleItem> m_items;  // in document order

    const CSampleItem* FindItem(const std::string& strId) const;
    // The path of document i as the service sees it, without the query: what
    // a fault's prefix or a request count names.
    std::string DocumentPath(std::size_t nIndex) const;
};

struct CSampleCatalogue {
    std::string m_strDir;            // the catalogue folder
    std::string m_strSerial;         // the main product
    std::string m_strSecondSerial;   // the product with a non-ASCII name
    std::string m_strUnknownSerial;  // a serial the service does not know
    int m_nUnknownStatus = 0;        // the status answered for it
    std::string m_strUnknownReason;  // and its reason text
    std::string m_strDemMd5;         // W020N90.DEM
    std::string m_strHdrMd5;         // W020N90.HDR
    std::vector<CSampleProduct> m_products;

    const CSampleProduct* FindProduct(const std::string& strSerial) const;
    // m_strDir + "/www/" + strRelative.
    std::string WwwPath(const std::string& strRelative) const;
};

// Writes the sample catalogue into strDir (created when missing) and describes
// it in info. An elevation tile already there with the right size is kept.
// False when a file cannot be written.
bool GenerateSampleCatalogue(const std::string& strDir, CSampleCatalogue& info);

// Reads the description that a completed generation left in strDir. False when
// there is none, or it comes from another version of the generator.
bool LoadSampleCatalogueInfo(const std::string& strDir, CSampleCatalogue& info);
