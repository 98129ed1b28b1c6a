#include "WebViewHarness.h"

#include <gtest/gtest.h>

using namespace VaroTest;

TEST (EditorPage, Debug)
{
    EditorHarness h;
    h.process (20);
    std::cout << "flag " << h.processor().interpolatedStateChanged.load() << std::endl;
    h.openEditor();
    ASSERT_TRUE (h.waitForPage());
    std::cout << "flag " << h.processor().interpolatedStateChanged.load() << std::endl;
    for (int i = 0; i < 5; ++i)
    {
        auto v = h.evaluate ("JSON.stringify({rs: document.readyState, url: location.href, n: window.__JUCE__.backend.listeners.eventListeners.size, b: window.varo && window.varo.store.get('bands').length, l: document.querySelector('.log .last') && document.querySelector('.log .last').textContent})");
        std::cout << v.toString() << " flag " << h.processor().interpolatedStateChanged.load() << std::endl;
        pump (100);
    }
}
