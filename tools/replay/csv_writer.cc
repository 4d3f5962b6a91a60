#include "csv_writer.h"

namespace tambex_replay {

std::string CsvWriter::Field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

void CsvWriter::Write(const Report& report, std::ostream& out) {
  out << "request,file,entry,connection,method,url,plain_bytes,"
         "protocol_bytes,response_protocol_bytes,hpack_bytes,"
         "hpack_per_origin_bytes,resent,rebuilt,from_cache,proxied\r\n";
  for (const RequestRow& row : report.requests) {
    out << row.number << "," << Field(report.files[row.file].input.name)
        << "," << row.entry << ","
        << Field(report.connections[row.connection].label) << ","
        << Field(row.method) << "," << Field(row.url) << ","
        << row.bytes.plain << "," << row.bytes.protocol << ","
        << row.bytes.response_protocol << "," << row.bytes.hpack << "," << row.bytes.hpack_per_origin << ","
        << (row.resent ? "yes" : "no") << "," << (row.rebuilt ? "yes" : "no") << ","
        << (row.from_cache ? "yes" : "no") << ","
        << (row.proxied ? "yes" : "no")
        << "\r\n";
  }
}

}  // namespace tambex_replay
