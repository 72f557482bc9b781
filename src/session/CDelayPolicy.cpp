/*
 * Keeps two fixed buffers: the current pull's arrivals, which EndPull folds into a ring window,
 * and the window itself, which Plan reads through a quantile to decide whether to grow or shed.
 * Shift moves every stored slack by each change of depth, and NotePlayed counts frames toward the
 * holdoff that gates shedding.
 */
#include "CDelayPolicy.h"

#include <algorithm>
#include <climits>

CDelayPolicy::CDelayPolicy(int nUnitFrames, int nMarginFrames, int nHoldoffFrames)
    : m_nUnitFrames(nUnitFrames),
      m_nMarginFrames(nMarginFrames),
      m_nHoldoffFrames(nHoldoffFrames),
      m_nSinceGrowFrames(nHoldoffFrames) {}

void CDelayPolicy::NoteArrival(int32_t nSlack) {
    // Arrivals beyond WINDOW in one pull are counted but not stored. Such a pull is a burst, so
    // only the largest stored slack enters anyway.
    if (m_nPullCount < WINDOW) {
        m_anPull[static_cast<size_t>(m_nPullCount)] = nSlack;
    }
    ++m_nPullCount;
}

void CDelayPolicy::EndPull() {
    const int nHeld = std::min(m_nPullCount, WINDOW);
    auto enter = [this](int32_t nSlack) {
        m_anSlack[static_cast<size_t>(m_nNext)] = nSlack;
        m_nNext = (m_nNext + 1) % WINDOW;
        m_nCount = std::min(m_nCount + 1, WINDOW);
    };
    // A burst with slacks -300, -200, -100, 0 enters as the single value 0, the largest and so the
    // least late.
    if (m_nPullCount >= BURST) {
        enter(*std::max_element(m_anPull.begin(), m_anPull.begin() + nHeld));
    } else {
        std::for_each(m_anPull.begin(), m_anPull.begin() + nHeld, enter);
    }
    m_nPullCount = 0;
}

void CDelayPolicy::NotePlayed(int nFrames) {
    m_nSinceGrowFrames = std::min(m_nSinceGrowFrames + nFrames, m_nHoldoffFrames);
}

void CDelayPolicy::Shift(int32_t nFrames) {
    for (int i = 0; i < m_nCount; ++i) {
        m_anSlack[static_cast<size_t>(i)] += nFrames;
    }
    for (int i = 0; i < std::min(m_nPullCount, WINDOW); ++i) {
        m_anPull[static_cast<size_t>(i)] += nFrames;
    }
}

int32_t CDelayPolicy::Quantile(int nPercent) const {
    if (m_nCount < MIN_ARRIVALS) {
        return INT32_MIN;
    }
    std::array<int32_t, WINDOW> anSorted;
    std::copy_n(m_anSlack.begin(), m_nCount, anSorted.begin());
    // Never the lowest alone: one odd arrival (a block held up while the sender starts, a
    // stall of this machine) is not a distribution, and growing for it would keep a unit of
    // delay that nothing else needs.
    const int nIndex = std::max(1, m_nCount * nPercent / 100);
    const auto itPoint = anSorted.begin() + std::min(m_nCount - 1, nIndex);
    std::nth_element(anSorted.begin(), itPoint, anSorted.begin() + m_nCount);
    return *itPoint;
}

int32_t CDelayPolicy::TypicalSlack() const {
    return m_nCount < MIN_ARRIVALS ? 0 : Quantile(50);
}

int CDelayPolicy::Plan() {
    // Before the quantile means anything, the second-lowest arrival stands for it.
    int32_t nPoint = 0;
    if (m_nCount >= MIN_ARRIVALS) {
        nPoint = Quantile(QUANTILE_PERCENT);
    } else if (m_nCount >= 2) {
        std::array<int32_t, MIN_ARRIVALS> anFirst;
        std::copy_n(m_anSlack.begin(), m_nCount, anFirst.begin());
        std::nth_element(anFirst.begin(), anFirst.begin() + 1, anFirst.begin() + m_nCount);
        nPoint = anFirst[1];
    }
    if (nPoint < 0) {
        // Rounds the missing frames up to whole units: with 160-frame units and a point at -200,
        // (159 + 200) / 160 = 2 units, capped at MAX_GROW_UNITS.
        const int nUnits = std::min(MAX_GROW_UNITS, (m_nUnitFrames - 1 - nPoint) / m_nUnitFrames);
        m_nSinceGrowFrames = 0;
        Shift(nUnits * m_nUnitFrames);
        for (int i = 0; i < m_nCount; ++i) {
            // After growing, no stored arrival stays below zero, so only newer lateness can call
            // for more depth.
            m_anSlack[static_cast<size_t>(i)] = std::max(0, m_anSlack[static_cast<size_t>(i)]);
        }
        return nUnits;
    }
    // Shedding needs half a window of arrivals, a point at least one unit plus the margin, and a
    // full holdoff since the last growth.
    if (m_nCount >= WINDOW / 2 && nPoint - m_nUnitFrames >= m_nMarginFrames &&
        m_nSinceGrowFrames >= m_nHoldoffFrames) {
        return -1;
    }
    return 0;
}

void CDelayPolicy::Clear() {
    m_nCount = 0;
    // The stored slack values become unused once the counts are zero. The holdoff counter is left
    // as it is.
    m_nNext = 0;
    m_nPullCount = 0;
}
