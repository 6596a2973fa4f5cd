import React from "react";
import ReactDOM from "react-dom/client";
import "../styles/app.css";
import { markPageShown } from "./app/after_first_frame";
import { SetupApp } from "./app/setup_app";
import { SetupWizard } from "./wizard/setup_wizard";

// The first render replaces the boot screen that index.html draws inside #root.
ReactDOM.createRoot(document.getElementById("root") as HTMLElement).render(
  <React.StrictMode>
    <SetupApp wizard={(page) => <SetupWizard page={page} />} />
  </React.StrictMode>,
);

markPageShown(document.documentElement);
