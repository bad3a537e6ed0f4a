#pragma once
// The installer's log is read while it is being written, in pieces that end wherever the writer
// happened to be. Each piece is cut into lines at any Unicode line break, its unterminated last
// part included. Two things keep a read at an unlucky moment from losing text: a multi-byte
// character cut off at the end of a piece is held back and completed by the next piece, and each
// line is decoded on its own, so that a line that is not valid UTF-8 is dropped alone instead of
// taking the rest of its piece (the exit marker, say) with it. Lines are trimmed of white space
// and line breaks; empty ones are skipped.

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>

class InstallerLogLines
{
public:
    // The lines of the next piece of the log, in order.
    QStringList take(QByteArrayView piece);

private:
    // The start of a character the piece ended inside, waiting for its other bytes.
    QByteArray m_heldCharacter;
};
