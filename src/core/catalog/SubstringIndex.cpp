/*
 * Builds an automaton over the text one byte at a time; a needle is then followed from state 0,
 * where each path spells a run of the text, so a missing transition means no match.
 */
#include "catalog/SubstringIndex.h"

SubstringIndex::SubstringIndex(QByteArrayView text)
{
    m_states.reserve(2 * size_t(text.size()) + 1);
    m_states.emplace_back();
    int last = 0;
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        const int current = int(m_states.size());
        m_states.push_back({ -1, m_states[last].length + 1, {} });
        // Shorter suffixes of the text so far, reached through the links, gain the new byte too,
        // until one already has it.
        int p = last;
        while (p != -1 && target(p, byte) < 0) {
            m_states[p].next.emplace_back(byte, current);
            p = m_states[p].link;
        }
        if (p == -1) {
            m_states[current].link = 0;
        } else {
            const int q = target(p, byte);
            if (m_states[p].length + 1 == m_states[q].length) {
                m_states[current].link = q;
            } else {
                // State q also stands for longer runs, so the shorter ones move to a clone. In
                // "abb" the second b finds "ab" (length 2) from state 0, and a clone of length 1
                // takes "b".
                const int clone = int(m_states.size());
                State copy = m_states[q];
                copy.length = m_states[p].length + 1;
                m_states.push_back(std::move(copy));
                while (p != -1 && target(p, byte) == q) {
                    setTarget(p, byte, clone);
                    p = m_states[p].link;
                }
                m_states[q].link = clone;
                m_states[current].link = clone;
            }
        }
        last = current;
    }
}

bool SubstringIndex::contains(QByteArrayView needle) const
{
    // An empty needle stays here and counts as contained.
    int state = 0;
    for (const char ch : needle) {
        state = target(state, static_cast<unsigned char>(ch));
        if (state < 0)
            return false;
    }
    return true;
}

int SubstringIndex::target(int state, unsigned char byte) const
{
    for (const auto& [b, to] : m_states[state].next)
        if (b == byte)
            return to;
    return -1;
}

void SubstringIndex::setTarget(int state, unsigned char byte, int to)
{
    for (auto& [b, current] : m_states[state].next)
        if (b == byte)
            current = to;
}
