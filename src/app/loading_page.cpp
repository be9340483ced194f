#include "app/loading_page.h"

std::optional<std::string> loadingPageHTML(const std::string& templateText,
                                           const std::string& hubURL) {
    static const std::string placeholder = "@HUB_URL@";
    auto first = templateText.find(placeholder);
    if (first == std::string::npos ||
        templateText.find(placeholder, first + placeholder.size()) != std::string::npos) {
        return std::nullopt;
    }
    return templateText.substr(0, first) + hubURL + templateText.substr(first + placeholder.size());
}
