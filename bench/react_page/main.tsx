import { createRoot } from "react-dom/client";

// The floor of a React page: one root and one component, nothing fetched, nothing waited for.
function Page() {
  return <h1>A minimal React page</h1>;
}

createRoot(document.getElementById("root") as HTMLElement).render(<Page />);
