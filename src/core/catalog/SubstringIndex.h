#pragma once

#include <QByteArrayView>
#include <utility>
#include <vector>

// Answers "does this text contain that run of bytes?" in time proportional to the run alone (a suffix automaton),
// so that testing thousands of names against a long list of names stays cheap.
class SubstringIndex
{
public:
    explicit SubstringIndex(QByteArrayView text);
    bool contains(QByteArrayView needle) const;

private:
    struct State {
        int link = -1;
        int length = 0;
        std::vector<std::pair<unsigned char, int>> next; // few per state in practice, so a plain list
    };
    int target(int state, unsigned char byte) const;
    void setTarget(int state, unsigned char byte, int to);

    std::vector<State> m_states;
};
