// The members of Stream particular to the reader on plain iostreams
// (stream_iostream.cpp), included in the class body by stream.h: the
// include path of this build chooses this file.
std::unique_ptr<std::istream> owned_;
std::istream* in_ = nullptr;
std::string word_;
