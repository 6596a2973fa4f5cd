import React from "react";
import ReactDOM from "react-dom/client";

function App() {
  return <main className="app-shell" />;
}

ReactDOM.createRoot(document.getElementById("root") as HTMLElement).render(
  <React.StrictMode>
    <App />
  </React.StrictMode>,
);
