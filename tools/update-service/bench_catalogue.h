#pragma once
// Products of many equal items, for the benchmarks: what the update run costs
// per item and per byte, without the sample catalogue's variety.
//
// A product SERIAL of COUNT items of SIZE bytes each is written into a
// catalogue folder as
//   www/files/SERIAL/itemNNNNNN.map          pseudo-random bytes, the same for
//                                            the same serial, number and size
//   www/updatemanager/info/SERIAL_K.xml.in   one class="map" document per 1000
//                                            items, installed under maps/Bench/
//   www/updatemanager/checkproduct/SERIAL.in the lookup reply
//   bench/SERIAL.md5                         "DIGEST  itemNNNNNN.map" per item,
//                                            as md5sum -c reads it
// and, where the catalogue has none yet, the licence texts and a small
// elevation tile and header (so that a run spends its time on the items).

#include <cstdint>
#include <string>

struct CBenchProduct {
    std::string m_strSerial;
    std::int64_t m_nCount = 0;
    std::int64_t m_nItemSize = 0;
};

// Reads "SERIAL:COUNT:SIZE"; SIZE may end in K, M or G (binary multiples).
// The serial is upper-case letters and digits, COUNT 1 to 999999.
bool ParseBenchProduct(const std::string& strText, CBenchProduct& product);

// Writes the product into the catalogue folder strDir. False when a file
// cannot be written.
bool GenerateBenchProduct(const std::string& strDir, const CBenchProduct& product);
