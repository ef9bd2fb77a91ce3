// str_split against what its contract says the pieces are.
//
// Input: delimiters, NUL, text.
#include "fuzz_input.h"
#include "kelto/str_utils.h"

using kcpfuzz::require;

namespace {

// The runs of non-delimiters, and an empty piece when the text is empty or
// ends with a delimiter.
str_array expected_pieces(const std::string &text, const std::string &delimiters)
{
    str_array pieces;
    std::string piece;
    bool in_piece = false;
    for (char c : text) {
        if (delimiters.find(c) != std::string::npos) {
            if (in_piece) {
                pieces.push_back(piece);
                piece.clear();
                in_piece = false;
            }
        } else {
            piece.push_back(c);
            in_piece = true;
        }
    }
    if (in_piece) {
        pieces.push_back(piece);
    } else {
        pieces.emplace_back();
    }
    return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    kcpfuzz::Input input(data, size);
    const std::string delimiters = input.c_string();
    const std::string text = input.c_string();

    const str_array pieces = str_split(text.c_str(), delimiters.c_str());
    require(!pieces.empty());
    require(pieces == expected_pieces(text, delimiters));
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        require(pieces[i].find_first_of(delimiters) == std::string::npos || delimiters.empty());
        require(!pieces[i].empty() || i + 1 == pieces.size());
    }
    return 0;
}
