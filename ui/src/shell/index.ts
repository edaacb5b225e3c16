// The main view: sidebar, sessions, status bar and every feature's dialogs.

export { MainView } from './main_view';
