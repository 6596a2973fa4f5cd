// Reads one JSON string per line and answers each with one JSON line: {"href": ...} for a URL that
// parses, {"error": ...} for one that does not. Lets a script compare the parser with another one.
#include "formats/url.hpp"

#include <nlohmann/json.hpp>

#include <iostream>
#include <string>

int main()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        nlohmann::json answer;
        try {
            auto const input = nlohmann::json::parse(line).get<std::string>();
            auto const result = lumetra::url::parse(input);
            if (result)
                answer["href"] = result->href();
            else
                answer["error"] = result.error();
        } catch (nlohmann::json::exception const& e) {
            std::cerr << "url_href: not a JSON string: " << e.what() << "\n";
            return 2;
        }
        std::cout << answer.dump() << "\n";
    }
    return 0;
}
